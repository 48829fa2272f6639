#pragma once
// The status icon and its menu through libayatana-appindicator: the icon
// is published over D-Bus as a StatusNotifierItem and the menu as a
// dbusmenu, which the desktop's panel shows.

#include <gtk/gtk.h>

#include <map>
#include <string>

#include "platform/IStatusItem.h"

typedef struct _AppIndicator AppIndicator;

namespace platform {

// Main thread only.
class CAppIndicatorStatusItem final : public IStatusItem {
public:
    // `imageFolder`: where "<name>.png" of every icon lies.
    explicit CAppIndicatorStatusItem(std::string imageFolder);
    CAppIndicatorStatusItem(const CAppIndicatorStatusItem&) = delete;
    CAppIndicatorStatusItem& operator=(const CAppIndicatorStatusItem&) = delete;
    ~CAppIndicatorStatusItem() override;

    bool Create(IMenuHandler& handler) override;
    void SetIcon(const std::string& imageName) override;
    void SetToolTip(const std::string& text) override;
    void SetItemTitle(MenuItem item, const std::string& title) override;
    void SetItemEnabled(MenuItem item, bool enabled) override;

private:
    static void OnActivate(GtkMenuItem* widget, gpointer self);

    const std::string m_imageFolder;
    IMenuHandler* m_handler = nullptr;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    std::map<MenuItem, GtkWidget*> m_items;
};

}  // namespace platform
