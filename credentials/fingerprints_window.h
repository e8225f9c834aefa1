#pragma once

namespace credentials {

// "fingerprints": lists the enrolled templates in a new Fingerprints window.
void fingerprints();

} // namespace credentials
