/*
 * Builds the panel icon and its GTK menu once, in Create, and forwards each activated item to the
 * handler. Each menu widget carries its MenuItem value plus one as object data, so the static
 * OnActivate can map a widget back to its item, with zero meaning none. The setters reach widgets
 * through m_items and the indicator, and do nothing before a successful Create.
 */
#include "platform/gtk/AppIndicatorStatusItem.h"

#include <libayatana-appindicator/app-indicator.h>

namespace platform {

namespace {

constexpr const char* kItemKey = "vortan-menu-item";

}  // namespace

CAppIndicatorStatusItem::CAppIndicatorStatusItem(std::string imageFolder)
    : m_imageFolder(std::move(imageFolder)) {}

// Drops the reference app_indicator_new returned; nothing is done when Create never ran or failed.
CAppIndicatorStatusItem::~CAppIndicatorStatusItem() {
    if (m_indicator != nullptr) {
        g_object_unref(m_indicator);
    }
}

bool CAppIndicatorStatusItem::Create(IMenuHandler& handler) {
    m_handler = &handler;
    // The handler is stored even if this fails. "icon_stopped" is looked up through the theme path
    // set next, which is the image folder.
    m_indicator = app_indicator_new("vortan-sync", "icon_stopped",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (m_indicator == nullptr) {
        return false;
    }
    app_indicator_set_icon_theme_path(m_indicator, m_imageFolder.c_str());
    app_indicator_set_title(m_indicator, "VORTAN Sync");

    m_menu = gtk_menu_new();
    for (MenuItem item : kMenuItems) {
        // Separators go before SendToDevice and Quit, splitting the menu into three groups.
        if (item == MenuItem::SendToDevice || item == MenuItem::Quit) {
            gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), gtk_separator_menu_item_new());
        }
        // Labels start empty; SetItemTitle gives them their texts later.
        GtkWidget* widget = gtk_menu_item_new_with_label("");
        g_object_set_data(G_OBJECT(widget), kItemKey,
                          GINT_TO_POINTER(static_cast<int>(item) + 1));
        g_signal_connect(widget, "activate", G_CALLBACK(&CAppIndicatorStatusItem::OnActivate),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
        m_items[item] = widget;
    }
    gtk_widget_show_all(m_menu);
    app_indicator_set_menu(m_indicator, GTK_MENU(m_menu));
    // The icon shows only once the status is active, after the menu is attached.
    app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

void CAppIndicatorStatusItem::OnActivate(GtkMenuItem* widget, gpointer self) {
    auto* item = static_cast<CAppIndicatorStatusItem*>(self);
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kItemKey));
    if (index > 0 && item->m_handler != nullptr) {
        item->m_handler->OnMenuItem(static_cast<MenuItem>(index - 1));
    }
}

void CAppIndicatorStatusItem::SetIcon(const std::string& imageName) {
    if (m_indicator != nullptr) {
        app_indicator_set_icon_full(m_indicator, imageName.c_str(), "VORTAN Sync");
    }
}

void CAppIndicatorStatusItem::SetToolTip(const std::string& text) {
    // The protocol's title is what panels show as the tool tip.
    if (m_indicator != nullptr) {
        app_indicator_set_title(m_indicator, text.c_str());
    }
}

void CAppIndicatorStatusItem::SetItemTitle(MenuItem item, const std::string& title) {
    const auto found = m_items.find(item);
    if (found != m_items.end()) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(found->second), title.c_str());
    }
}

void CAppIndicatorStatusItem::SetItemEnabled(MenuItem item, bool enabled) {
    const auto found = m_items.find(item);
    if (found != m_items.end()) {
        gtk_widget_set_sensitive(found->second, enabled ? TRUE : FALSE);
    }
}

}  // namespace platform
