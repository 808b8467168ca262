#pragma once
// The tray item and its menu, as the launch and the URL commands use it:
// made at launch (its construction installs the item, its destruction
// removes it), asked to open the settings and vocabulary windows.

namespace tessarine {

class TrayItemHost {
public:
    virtual ~TrayItemHost() = default;
    virtual void openSettings() = 0;
    virtual void openVocabulary() = 0;
};

}  // namespace tessarine
