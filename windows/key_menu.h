#pragma once

class QMenuBar;
class QWidget;

namespace windows {

// The main window's menu bar: "Key" (Refresh, Passkeys, Fingerprints, Change PIN, Reset Key… and
// the key's settings) and "Help" (keymoss CLI…, About). An item that has a button clicks it, so
// both run one handler, and is enabled exactly while the button is; the others follow the device
// chosen and the information table. Built once root's buttons exist; on macOS the bar becomes the
// application's menu in the system menu bar.
QMenuBar* build_menu_bar(QWidget* root);

} // namespace windows
