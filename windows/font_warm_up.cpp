#include "windows/font_warm_up.h"

#ifdef KEYMOSS_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace windows {

std::jthread warm_up_fonts()
{
#ifdef KEYMOSS_HAVE_FONTCONFIG
    return std::jthread([] {
        // Loads the configuration and the font caches that Qt's font database then lists; fontconfig
        // keeps them for the process, and its initialisation is safe from any thread.
        if (!FcInit())
            return;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, nullptr);
        if (pattern && objects) {
            if (FcFontSet* fonts = FcFontList(nullptr, pattern, objects))
                FcFontSetDestroy(fonts);
        }
        if (objects)
            FcObjectSetDestroy(objects);
        if (pattern)
            FcPatternDestroy(pattern);
    });
#else
    return {};
#endif
}

} // namespace windows
