/*
 * Serves the app's display texts from two fixed tables, one per AppLocale, through one shared
 * instance per language. Instances come only from zh(), en() and of(), because the constructor is
 * private, and callers can only read them through the const reference those return. Every named
 * accessor passes one fixed key to text(), and so do operator[] and UiStrings, so text() is the
 * single lookup path and the single place placeholders get filled. setSettings() is static, so one
 * call changes the placeholder values for both tables at once.
 */
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "core/models/vpn_status.h"

namespace talvoren {

// Only declared here, because setSettings() takes it by const reference; any code that calls
// setSettings() must include the full definition itself.
struct AppSettings;

// "AppLocale.zh" / "AppLocale.en", the form diagnostics print.
QString appLocaleText(AppLocale locale);

// One of the app's two display-text tables, Chinese or English. Both hold the same keys in the
// same order, because they are cut from one table of {key, English, Chinese} rows.
//
// The contact address and the example host name are settings, not wording, so the rows name them
// by placeholder ("{contact}", "{example_host}") and every lookup fills them in from the values
// last given to setSettings(), or from AppSettings::fromEnvironment() when nobody has called it.
// "{version}" is left alone: only the caller knows which version it is talking about.
class AppStrings {
  public:
    // Returned by const reference, so callers read the shared table in place and cannot change it.
    static const AppStrings& zh();
    static const AppStrings& en();
    // Picks zh() or en() by locale. LocaleController::strings() calls this on every access, so a
    // reference kept across a localeChanged signal still reads the old language.
    static const AppStrings& of(AppLocale locale);

    // The contact address is AppSettings::contactEmail; the example host is the host of
    // AppSettings::website, the one host name the product owns that a reader will recognise.
    static void setSettings(const AppSettings& settings);

    // Tells which of the two tables this instance is; nothing in the public interface changes it
    // after construction.
    AppLocale locale() const { return locale_; }
    // Row order, not hash order. UiStrings::rebuild walks this list and calls text() on each key,
    // so this list decides which keys QML can reach.
    const QStringList& keys() const { return keys_; }

    // A key neither table knows comes back unchanged, so a missing text shows up on screen as its
    // key instead of as an empty label.
    QString text(const QString& key) const;
    // For a key held in a variable: strings["nav_connect"] gives the same result as navConnect().
    QString operator[](const QString& key) const { return text(key); }

    // Each accessor from here down is text() with a literal key, so a misspelt literal still
    // compiles and shows on screen as the literal itself. The literals must match the table rows
    // and the names QML reads through strings.t.
    QString appTitle() const { return text(QStringLiteral("app_title")); }
    QString cancel() const { return text(QStringLiteral("cancel")); }
    QString confirm() const { return text(QStringLiteral("confirm")); }
    // The key is "retry", not "retry_label". Accessor names and keys do not always follow from
    // each other, so check the literal before renaming either one.
    QString retryLabel() const { return text(QStringLiteral("retry")); }
    QString navConnect() const { return text(QStringLiteral("nav_connect")); }
    QString navSettings() const { return text(QStringLiteral("nav_settings")); }
    QString loginUsername() const { return text(QStringLiteral("login_username")); }
    QString loginPassword() const { return text(QStringLiteral("login_password")); }
    QString connectButtonConnect() const { return text(QStringLiteral("connect_btn_connect")); }
    QString connectButtonDisconnect() const {
        return text(QStringLiteral("connect_btn_disconnect"));
    }
    QString connectSelectNode() const { return text(QStringLiteral("connect_select_node")); }
    QString connectDownloadingRoute() const {
        return text(QStringLiteral("connect_downloading_route"));
    }
    QString settingsTitle() const { return text(QStringLiteral("settings_title")); }
    QString settingsLogUpload() const { return text(QStringLiteral("settings_log_upload")); }
    QString settingsLogUploading() const { return text(QStringLiteral("settings_log_uploading")); }
    QString settingsLogUploadSuccess() const {
        return text(QStringLiteral("settings_log_upload_success"));
    }
    QString settingsLogUploadFail() const {
        return text(QStringLiteral("settings_log_upload_fail"));
    }
    QString splitHint() const { return text(QStringLiteral("split_hint")); }
    QString splitAdd() const { return text(QStringLiteral("split_add")); }
    QString splitEmpty() const { return text(QStringLiteral("split_empty")); }
    QString messagesOpen() const { return text(QStringLiteral("messages_open")); }
    QString aboutLocalSplit() const { return text(QStringLiteral("about_local_split")); }
    QString aboutLocalSplitDesc() const { return text(QStringLiteral("about_local_split_desc")); }
    QString customRouteList() const { return text(QStringLiteral("custom_route_list")); }
    QString aboutCustomSplit() const { return text(QStringLiteral("about_custom_split")); }
    QString aboutCustomSplitDesc() const { return text(QStringLiteral("about_custom_split_desc")); }
    QString addCustomRoute() const { return text(QStringLiteral("add_custom_route")); }
    QString aboutAddRoute() const { return text(QStringLiteral("about_add_route")); }
    QString aboutAddRouteDesc() const { return text(QStringLiteral("about_add_route_desc")); }
    QString splitRouteName() const { return text(QStringLiteral("split_route_name")); }
    QString splitRouteNameHint() const { return text(QStringLiteral("split_route_name_hint")); }
    QString splitIpLabel() const { return text(QStringLiteral("split_ip_label")); }
    QString splitDelete() const { return text(QStringLiteral("split_delete")); }
    QString aboutCollapse() const { return text(QStringLiteral("about_collapse")); }
    QString aboutExpand() const { return text(QStringLiteral("about_expand")); }
    // The five status texts sit together here; statusSelected() further down has its own key and
    // is not part of this group.
    QString statusDisconnected() const { return text(QStringLiteral("status_disconnected")); }
    QString statusConnecting() const { return text(QStringLiteral("status_connecting")); }
    QString statusConnected() const { return text(QStringLiteral("status_connected")); }
    QString statusDisconnecting() const { return text(QStringLiteral("status_disconnecting")); }
    QString statusError() const { return text(QStringLiteral("status_error")); }
    // The error texts take no arguments. Any value the wording needs must come from a placeholder
    // that the caller fills, the way UiStrings::format fills "{version}".
    QString errFieldEmpty() const { return text(QStringLiteral("err_field_empty")); }
    QString errLoginFailed() const { return text(QStringLiteral("err_login_failed")); }
    QString errConnectFailed() const { return text(QStringLiteral("err_connect_failed")); }
    QString errNoNode() const { return text(QStringLiteral("err_no_node")); }
    QString errForceDisconnect() const { return text(QStringLiteral("err_force_disconnect")); }
    QString errSplitInvalid() const { return text(QStringLiteral("err_split_invalid")); }
    QString errSplitDuplicate() const { return text(QStringLiteral("err_split_duplicate")); }
    QString speedTestStart() const { return text(QStringLiteral("speed_test_start")); }
    QString addServiceTitle() const { return text(QStringLiteral("add_service_title")); }
    QString addServiceDescription() const {
        return text(QStringLiteral("add_service_description"));
    }
    QString addServiceButton() const { return text(QStringLiteral("add_service_button")); }
    QString addServiceWelcome() const { return text(QStringLiteral("add_service_welcome")); }
    QString addServiceVerifying() const { return text(QStringLiteral("add_service_verifying")); }
    QString addServiceVerifyingDesc() const {
        return text(QStringLiteral("add_service_verifying_desc"));
    }
    QString addServiceAddress() const { return text(QStringLiteral("add_service_address")); }
    QString addServiceUsername() const { return text(QStringLiteral("add_service_username")); }
    QString addServicePassword() const { return text(QStringLiteral("add_service_password")); }
    QString addNewService() const { return text(QStringLiteral("add_new_service")); }
    QString siteDropdownLabel() const { return text(QStringLiteral("site_dropdown_label")); }
    QString nodeDropdownLabel() const { return text(QStringLiteral("node_dropdown_label")); }
    QString serviceWebTitle() const { return text(QStringLiteral("service_web_title")); }
    QString serviceWebLoading() const { return text(QStringLiteral("service_web_loading")); }
    QString serviceWebError() const { return text(QStringLiteral("service_web_error")); }
    QString updateDialogTitle() const { return text(QStringLiteral("update_dialog_title")); }
    QString updateDialogContent() const { return text(QStringLiteral("update_dialog_content")); }
    QString updateDialogDownload() const { return text(QStringLiteral("update_dialog_download")); }
    QString updateDialogLater() const { return text(QStringLiteral("update_dialog_later")); }
    QString updateDialogRequired() const { return text(QStringLiteral("update_dialog_required")); }
    QString tutorialWelcome() const { return text(QStringLiteral("tutorial_welcome")); }
    QString tutorialStep1() const { return text(QStringLiteral("tutorial_step1")); }
    QString tutorialStep2() const { return text(QStringLiteral("tutorial_step2")); }
    QString tutorialStep3() const { return text(QStringLiteral("tutorial_step3")); }
    QString tutorialDone() const { return text(QStringLiteral("tutorial_done")); }
    QString tutorialSkip() const { return text(QStringLiteral("tutorial_skip")); }
    QString tutorialNext() const { return text(QStringLiteral("tutorial_next")); }
    QString navMorvic() const { return text(QStringLiteral("nav_morvic")); }
    QString addStep1Hint() const { return text(QStringLiteral("add_step1_hint")); }
    QString addStep2HintUser() const { return text(QStringLiteral("add_step2_hint_user")); }
    QString addStep2HintPwd() const { return text(QStringLiteral("add_step2_hint_pwd")); }
    QString errServiceNotFound() const { return text(QStringLiteral("err_service_not_found")); }
    QString errServiceDisabled() const { return text(QStringLiteral("err_service_disabled")); }
    QString errCredentialsWrong() const { return text(QStringLiteral("err_credentials_wrong")); }
    QString errNetworkUnavailable() const {
        return text(QStringLiteral("err_network_unavailable"));
    }
    QString serviceManagement() const { return text(QStringLiteral("service_management")); }
    QString deleteService() const { return text(QStringLiteral("delete_service")); }
    QString modifyUserInfo() const { return text(QStringLiteral("modify_user_info")); }
    QString switchService() const { return text(QStringLiteral("switch_service")); }
    QString addServiceEntry() const { return text(QStringLiteral("add_service_entry")); }
    QString serverAddress() const { return text(QStringLiteral("server_address")); }
    QString noServices() const { return text(QStringLiteral("no_services")); }
    QString deleteServiceConfirm() const { return text(QStringLiteral("delete_service_confirm")); }
    QString statusSelected() const { return text(QStringLiteral("status_selected")); }
    QString splitToggle() const { return text(QStringLiteral("split_toggle")); }
    QString splitToggleDesc() const { return text(QStringLiteral("split_toggle_desc")); }
    QString externalControl() const { return text(QStringLiteral("external_control")); }
    QString externalControlDesc() const { return text(QStringLiteral("external_control_desc")); }
    QString externalControlPrompt() const {
        return text(QStringLiteral("external_control_prompt"));
    }
    QString aboutMorvic() const { return text(QStringLiteral("about_morvic")); }
    QString aboutMorvicDesc() const { return text(QStringLiteral("about_morvic_desc")); }
    QString aboutMorvicTeam() const { return text(QStringLiteral("about_morvic_team")); }
    QString visitMorvicWebsite() const { return text(QStringLiteral("visit_morvic_website")); }
    QString aboutMorvicEmail() const { return text(QStringLiteral("about_morvic_email")); }
    QString aboutMorvicContact() const { return text(QStringLiteral("about_morvic_contact")); }
    QString logSelectService() const { return text(QStringLiteral("log_select_service")); }
    QString logClear() const { return text(QStringLiteral("log_clear")); }
    QString logClearConfirm() const { return text(QStringLiteral("log_clear_confirm")); }
    QString logCleared() const { return text(QStringLiteral("log_cleared")); }
    QString logManagement() const { return text(QStringLiteral("log_management")); }
    QString logUploadAbout() const { return text(QStringLiteral("log_upload_about")); }
    QString logUploadAboutDesc() const { return text(QStringLiteral("log_upload_about_desc")); }
    QString logEmpty() const { return text(QStringLiteral("log_empty")); }
    QString userLabel() const { return text(QStringLiteral("user_label")); }
    QString changeUser() const { return text(QStringLiteral("change_user")); }
    QString quickService() const { return text(QStringLiteral("quick_service")); }
    QString serviceWebEntry() const { return text(QStringLiteral("service_web_entry")); }
    QString localSplitRouting() const { return text(QStringLiteral("local_split_routing")); }
    // The close-window prompt uses four separate keys: title, message and the two choices. This
    // lets each language word the two choices on their own.
    QString closeWindowTitle() const { return text(QStringLiteral("close_window_title")); }
    QString closeWindowMessage() const { return text(QStringLiteral("close_window_message")); }
    QString closeDisconnectAndExit() const {
        return text(QStringLiteral("close_disconnect_and_exit"));
    }
    QString closeMinimizeToTray() const { return text(QStringLiteral("close_minimize_to_tray")); }

  private:
    // Private, so the static factories are the only way to get a table, and no caller can build a
    // third one.
    explicit AppStrings(AppLocale locale);

    // Set at construction; it decides whether this table kept the English or the Chinese column of
    // each row.
    AppLocale locale_;
    // Kept beside texts_ because QHash iteration order is arbitrary; this list holds the row order
    // that keys() promises.
    QStringList keys_;
    // Read by text(); keys_ lists the same keys in row order.
    QHash<QString, QString> texts_;
};

}  // namespace talvoren
