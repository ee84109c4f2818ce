/*
 * Checks the two string tables the screens read, Chinese and English, and the controller that
 * picks between them. kUsedKeys pairs each key with a pointer to its accessor, so a single list
 * drives both the key-order check and the accessor check, and kUnusedKeys completes the expected
 * order. Further tests pin exact sample texts, show that unknown keys pass through unchanged and
 * that the contact email and example host come from AppSettings. The settings test changes state
 * that every table shares through AppStrings::setSettings and puts the defaults back at its end,
 * so later tests read default texts. The LocaleController tests cover language-code resolution and
 * one change signal per real change.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QSignalSpy>
#include <QVariant>
#include <iterator>

#include "core/app_settings.h"
#include "core/i18n/app_strings.h"
#include "core/i18n/locale_controller.h"

namespace talvoren {
namespace {

// Returns the reference that AppStrings::of gives. The key-order test compares addresses, so each
// locale has one shared table, and tests that read it after setSettings see the new settings.
const AppStrings& table(AppLocale locale) {
    return AppStrings::of(locale);
}

// One row of kUsedKeys: the table key, a pointer to the const member accessor that returns its
// text, and that accessor's name as text so the naming rule can be checked.
struct UsedKey {
    const char* key;
    QString (AppStrings::*accessor)() const;
    const char* accessorName;
};

// Stringizing the accessor gives its name text, and &AppStrings::accessor only compiles if that
// accessor exists, so a renamed or removed accessor breaks the build instead of failing at run
// time.
#define USED(key, accessor) \
    { key, &AppStrings::accessor, #accessor }

// Every key a screen reads, in table order, with the accessor the screens call.
const UsedKey kUsedKeys[] = {
    USED("app_title", appTitle),
    USED("cancel", cancel),
    USED("confirm", confirm),
    USED("retry", retryLabel),
    USED("nav_connect", navConnect),
    USED("nav_settings", navSettings),
    USED("login_username", loginUsername),
    USED("login_password", loginPassword),
    USED("connect_btn_connect", connectButtonConnect),
    USED("connect_btn_disconnect", connectButtonDisconnect),
    USED("connect_select_node", connectSelectNode),
    USED("connect_downloading_route", connectDownloadingRoute),
    USED("settings_title", settingsTitle),
    USED("settings_log_upload", settingsLogUpload),
    USED("settings_log_uploading", settingsLogUploading),
    USED("settings_log_upload_success", settingsLogUploadSuccess),
    USED("settings_log_upload_fail", settingsLogUploadFail),
    USED("split_hint", splitHint),
    USED("split_add", splitAdd),
    USED("split_empty", splitEmpty),
    USED("messages_open", messagesOpen),
    USED("about_local_split", aboutLocalSplit),
    USED("about_local_split_desc", aboutLocalSplitDesc),
    USED("custom_route_list", customRouteList),
    USED("about_custom_split", aboutCustomSplit),
    USED("about_custom_split_desc", aboutCustomSplitDesc),
    USED("add_custom_route", addCustomRoute),
    USED("about_add_route", aboutAddRoute),
    USED("about_add_route_desc", aboutAddRouteDesc),
    USED("split_route_name", splitRouteName),
    USED("split_route_name_hint", splitRouteNameHint),
    USED("split_ip_label", splitIpLabel),
    USED("split_delete", splitDelete),
    USED("about_collapse", aboutCollapse),
    USED("about_expand", aboutExpand),
    USED("status_disconnected", statusDisconnected),
    USED("status_connecting", statusConnecting),
    USED("status_connected", statusConnected),
    USED("status_disconnecting", statusDisconnecting),
    USED("status_error", statusError),
    USED("err_field_empty", errFieldEmpty),
    USED("err_login_failed", errLoginFailed),
    USED("err_connect_failed", errConnectFailed),
    USED("err_no_node", errNoNode),
    USED("err_force_disconnect", errForceDisconnect),
    USED("err_split_invalid", errSplitInvalid),
    USED("err_split_duplicate", errSplitDuplicate),
    USED("speed_test_start", speedTestStart),
    USED("add_service_title", addServiceTitle),
    USED("add_service_description", addServiceDescription),
    USED("add_service_button", addServiceButton),
    USED("add_service_welcome", addServiceWelcome),
    USED("add_service_verifying", addServiceVerifying),
    USED("add_service_verifying_desc", addServiceVerifyingDesc),
    USED("add_service_address", addServiceAddress),
    USED("add_service_username", addServiceUsername),
    USED("add_service_password", addServicePassword),
    USED("add_new_service", addNewService),
    USED("site_dropdown_label", siteDropdownLabel),
    USED("node_dropdown_label", nodeDropdownLabel),
    USED("service_web_title", serviceWebTitle),
    USED("service_web_loading", serviceWebLoading),
    USED("service_web_error", serviceWebError),
    USED("update_dialog_title", updateDialogTitle),
    USED("update_dialog_content", updateDialogContent),
    USED("update_dialog_download", updateDialogDownload),
    USED("update_dialog_later", updateDialogLater),
    USED("update_dialog_required", updateDialogRequired),
    USED("tutorial_welcome", tutorialWelcome),
    USED("tutorial_step1", tutorialStep1),
    USED("tutorial_step2", tutorialStep2),
    USED("tutorial_step3", tutorialStep3),
    USED("tutorial_done", tutorialDone),
    USED("tutorial_skip", tutorialSkip),
    USED("tutorial_next", tutorialNext),
    USED("nav_morvic", navMorvic),
    USED("add_step1_hint", addStep1Hint),
    USED("add_step2_hint_user", addStep2HintUser),
    USED("add_step2_hint_pwd", addStep2HintPwd),
    USED("err_service_not_found", errServiceNotFound),
    USED("err_service_disabled", errServiceDisabled),
    USED("err_credentials_wrong", errCredentialsWrong),
    USED("err_network_unavailable", errNetworkUnavailable),
    USED("service_management", serviceManagement),
    USED("delete_service", deleteService),
    USED("modify_user_info", modifyUserInfo),
    USED("switch_service", switchService),
    USED("add_service_entry", addServiceEntry),
    USED("server_address", serverAddress),
    USED("no_services", noServices),
    USED("delete_service_confirm", deleteServiceConfirm),
    USED("status_selected", statusSelected),
    USED("split_toggle", splitToggle),
    USED("split_toggle_desc", splitToggleDesc),
    USED("external_control", externalControl),
    USED("external_control_desc", externalControlDesc),
    USED("external_control_prompt", externalControlPrompt),
    USED("about_morvic", aboutMorvic),
    USED("about_morvic_desc", aboutMorvicDesc),
    USED("about_morvic_team", aboutMorvicTeam),
    USED("visit_morvic_website", visitMorvicWebsite),
    USED("about_morvic_email", aboutMorvicEmail),
    USED("about_morvic_contact", aboutMorvicContact),
    USED("log_select_service", logSelectService),
    USED("log_clear", logClear),
    USED("log_clear_confirm", logClearConfirm),
    USED("log_cleared", logCleared),
    USED("log_management", logManagement),
    USED("log_upload_about", logUploadAbout),
    USED("log_upload_about_desc", logUploadAboutDesc),
    USED("log_empty", logEmpty),
    USED("user_label", userLabel),
    USED("change_user", changeUser),
    USED("quick_service", quickService),
    USED("service_web_entry", serviceWebEntry),
    USED("local_split_routing", localSplitRouting),
    USED("close_window_title", closeWindowTitle),
    USED("close_window_message", closeWindowMessage),
    USED("close_disconnect_and_exit", closeDisconnectAndExit),
    USED("close_minimize_to_tray", closeMinimizeToTray),
};

#undef USED

// Keys no screen reads; they stay in both tables after the used ones.
const char* const kUnusedKeys[] = {"ok",
                                   "loading",
                                   "error_prefix",
                                   "nav_messages",
                                   "login_title",
                                   "login_li_url",
                                   "login_button",
                                   "login_busy",
                                   "connect_title",
                                   "connect_select_protocol",
                                   "connect_status_idle",
                                   "messages_title",
                                   "messages_empty",
                                   "settings_custom_service",
                                   "settings_split_routing",
                                   "settings_split_routing_rules",
                                   "settings_service_count",
                                   "settings_dns",
                                   "settings_route_count",
                                   "settings_vpn_status",
                                   "settings_session_id",
                                   "settings_current_node",
                                   "settings_check_update",
                                   "settings_new_version",
                                   "settings_up_to_date",
                                   "settings_run_mode",
                                   "settings_language",
                                   "settings_account",
                                   "settings_logout",
                                   "split_title",
                                   "section_extended_service",
                                   "section_network",
                                   "section_connection_status",
                                   "section_about",
                                   "section_account",
                                   "messages_cannot_open",
                                   "connect_user",
                                   "connect_subscription",
                                   "connect_expiry",
                                   "connect_auto",
                                   "connect_logout",
                                   "login_app_title",
                                   "login_li_hint",
                                   "settings_route_unit",
                                   "settings_cannot_open",
                                   "settings_logout_confirm",
                                   "split_description",
                                   "split_mode_tunnel",
                                   "split_mode_bypass",
                                   "err_heartbeat_reconnect",
                                   "speed_test_title",
                                   "speed_test_ping",
                                   "speed_test_download",
                                   "speed_test_upload",
                                   "speed_test_testing",
                                   "add_service_hint",
                                   "verify_step_server",
                                   "verify_step_auth",
                                   "verify_step_config",
                                   "verify_step_done",
                                   "verify_resolving",
                                   "verify_authenticating",
                                   "verify_downloading",
                                   "verify_success",
                                   "protocol_label",
                                   "route_table_title",
                                   "route_table_server",
                                   "route_table_custom",
                                   "route_table_empty",
                                   "nav_service",
                                   "add_step1_title",
                                   "add_step1_button",
                                   "add_step2_title",
                                   "add_step2_button",
                                   "add_step_verifying_addr",
                                   "add_step_verifying_cred",
                                   "add_step_done",
                                   "my_services",
                                   "default_node",
                                   "log_select_hint",
                                   "log_management_desc",
                                   "log_view_title",
                                   "service_announcement",
                                   "customer_tips",
                                   "claim_benefits",
                                   "morvic_web_page",
                                   "section_service_management",
                                   "messages_section",
                                   "connect_mode_select"};

// Builds the expected accessor name by dropping each underscore and upper-casing the character
// after it, e.g. "settings_log_upload_success" gives "settingsLogUploadSuccess". A doubled
// underscore acts like one, a leading one upper-cases the first letter, and a trailing one is just
// dropped.
QString camelCase(const QString& key) {
    QString name;
    bool upperNext = false;
    for (QChar c : key) {
        if (c == u'_') {
            upperNext = true;
            continue;
        }
        // upperNext is cleared after each kept character, so only the first letter after an
        // underscore is raised.
        name += upperNext ? c.toUpper() : c;
        upperNext = false;
    }
    return name;
}

// The expected order is every used key in table order followed by every unused key. Both tables
// must match it exactly, not just hold the same set.
TEST(AppStringsTest, BothTablesHoldTheSameKeysInTheSameOrder) {
    QStringList expected;
    for (const UsedKey& used : kUsedKeys) expected << QString::fromLatin1(used.key);
    for (const char* key : kUnusedKeys) expected << QString::fromLatin1(key);
    // When a key is added to or removed from the tables, the matching list and its count here must
    // change together.
    ASSERT_EQ(std::size(kUsedKeys), 120u);
    ASSERT_EQ(std::size(kUnusedKeys), 89u);
    // 120 + 89 = 209 distinct entries proves that no key is listed twice, either within one list
    // or across both lists.
    ASSERT_EQ(QSet<QString>(expected.cbegin(), expected.cend()).size(), 209);

    EXPECT_EQ(AppStrings::zh().keys(), expected);
    EXPECT_EQ(AppStrings::en().keys(), expected);
    EXPECT_EQ(AppStrings::zh().locale(), AppLocale::Zh);
    EXPECT_EQ(AppStrings::en().locale(), AppLocale::En);
    // Comparing addresses shows that of() hands back the same instance as the named getters, not a
    // copy.
    EXPECT_EQ(&AppStrings::of(AppLocale::Zh), &AppStrings::zh());
    EXPECT_EQ(&AppStrings::of(AppLocale::En), &AppStrings::en());
}

// Because unknown keys come back unchanged, a text equal to its own key would look exactly like a
// missing entry. Texts made only of whitespace are rejected as well.
TEST(AppStringsTest, EveryKeyHasATextInBothLanguages) {
    for (AppLocale locale : {AppLocale::Zh, AppLocale::En}) {
        for (const QString& key : table(locale).keys()) {
            // Labels each failure with the locale text and the key, e.g. "AppLocale.zh app_title",
            // so one failing entry among the 418 checks can be found.
            SCOPED_TRACE((appLocaleText(locale) + u' ' + key).toStdString());
            const QString text = table(locale)[key];
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_NE(text, key);
        }
    }
}

// Each accessor name must be the camelCase form of its key, except for the three keys listed here,
// and the accessor must return the same text as text(key) in both locales.
TEST(AppStringsTest, AccessorsReadTheirKeyAndFollowTheNamingRule) {
    const QHash<QString, QString> exceptions = {
        {QStringLiteral("connect_btn_connect"), QStringLiteral("connectButtonConnect")},
        {QStringLiteral("connect_btn_disconnect"), QStringLiteral("connectButtonDisconnect")},
        {QStringLiteral("retry"), QStringLiteral("retryLabel")},
    };
    for (const UsedKey& used : kUsedKeys) {
        const QString key = QString::fromLatin1(used.key);
        SCOPED_TRACE(key.toStdString());
        // value() falls back to the camelCase rule for any key that is not an exception.
        EXPECT_EQ(QString::fromLatin1(used.accessorName), exceptions.value(key, camelCase(key)));
        for (AppLocale locale : {AppLocale::Zh, AppLocale::En}) {
            // Calls the accessor through the member pointer with the .* operator on the chosen
            // locale's table.
            EXPECT_EQ((table(locale).*used.accessor)(), table(locale).text(key));
        }
    }
    // The exceptions are spot-checked against exact texts, so a misnamed accessor that happened to
    // read the wrong key would still be caught.
    EXPECT_EQ(AppStrings::zh().connectButtonConnect(), QStringLiteral("立即连接"));
    EXPECT_EQ(AppStrings::en().connectButtonDisconnect(), QStringLiteral("Disconnect"));
    EXPECT_EQ(AppStrings::zh().retryLabel(), QStringLiteral("重试"));
}

// Pins exact texts for a sample of keys. The sample covers an identical title in both languages, a
// "{version}" placeholder that must stay literal, a text with a blank line, and two keys no screen
// reads.
TEST(AppStringsTest, TextsAreExactInBothLanguages) {
    struct Case {
        const char* key;
        const char* chinese;
        const char* english;
    };
    const Case cases[] = {
        {"app_title", "Talvoren client", "Talvoren client"},
        {"connect_btn_connect", "立即连接", "Connect"},
        {"status_connected", "已连接", "Connected"},
        {"status_error", "异常", "Error"},
        {"split_hint", "192.168.1.0  或  10.0.0.*",
         "Enter IP or C-segment, e.g. 192.168.1.1 or 10.0.0.*"},
        {"err_split_invalid", "格式无效，请输入 x.x.x.x 或 x.x.x.*",
         "Invalid format. Use x.x.x.x or x.x.x.*"},
        {"update_dialog_content", "版本 {version} 已发布", "Version {version} is available"},
        {"log_upload_about_desc",
         "如果您在服务使用过程中产生问题或故障，您可以根据服务上的要求，将日志上传至服务商以便于其"
         "解决您的问题。\n\n如果您使用了多个服务，您可以选择需要上传的服务商，与此服务商无关的日志"
         "将不被上传。",
         "If you experience problems or failures during service usage, you can upload logs to your "
         "service provider to help resolve the issue.\n\nIf you use multiple services, you can "
         "select which provider to upload to. Logs unrelated to that provider will not be "
         "uploaded."},
        {"add_service_welcome", "添加 Talvoren 网域服务", "Add Talvoren Service"},
        {"tutorial_step2", "第二步：选择节点和协议，一键连接。",
         "Step 2: Select a node and protocol, then connect with one tap."},
        {"external_control_prompt",
         "开启外部控制后，您可以通过扫码等方式，快速添加服务而无需手动输入信息，是否开启？",
         "When enabled, your app can be invoked from web pages or other apps to connect. Enable?"},
        {"close_disconnect_and_exit", "断开连接并关闭软件", "Disconnect & Exit"},
        {"err_service_not_found", "服务地址不存在，请再次检查您输入的服务信息是否正确",
         "Service address not found. Please check the service info and try again"},
        {"split_mode_bypass", "不走通道", "Bypass tunnel"},
        {"err_heartbeat_reconnect", "心跳连续失败，正在尝试重连", "Heartbeat failed, reconnecting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        // The literals are UTF-8 source, so fromUtf8 is needed to compare the Chinese texts
        // correctly.
        EXPECT_EQ(AppStrings::zh()[key], QString::fromUtf8(c.chinese));
        EXPECT_EQ(AppStrings::en()[key], QString::fromUtf8(c.english));
    }
}

// Lookup is exact: an empty string, a key differing only by case ("Cancel" against "cancel"), a
// key with a trailing space and a non-Latin string all come back as given. Both operator[] and
// text() behave this way in both locales.
TEST(AppStringsTest, UnknownKeysComeBackUnchanged) {
    const QString unknown[] = {QStringLiteral("no_such_key"), QString(), QStringLiteral("Cancel"),
                               QStringLiteral("app_title "), QStringLiteral("状态")};
    for (AppLocale locale : {AppLocale::Zh, AppLocale::En}) {
        for (const QString& key : unknown) {
            SCOPED_TRACE((appLocaleText(locale) + u' ' + key).toStdString());
            EXPECT_EQ(table(locale)[key], key);
            EXPECT_EQ(table(locale).text(key), key);
        }
    }
}

// The contact email and the example host shown in texts come from AppSettings. Changing them
// through setSettings changes what both tables return.
TEST(AppStringsTest, ContactAndExampleHostComeFromSettings) {
    const AppSettings defaults = AppSettings::fromEnvironment();
    // Checked before setSettings, so a failure here leaves the shared settings untouched.
    ASSERT_FALSE(defaults.contactEmail.isEmpty());
    EXPECT_EQ(AppStrings::zh().aboutMorvicEmail(), defaults.contactEmail);

    AppSettings settings = defaults;
    settings.contactEmail = QStringLiteral("help@support.example.test");
    settings.exampleHost = QStringLiteral("portal.example.test");
    // The tables are fetched again after this call, and their texts reflect the new email and
    // host.
    AppStrings::setSettings(settings);
    for (AppLocale locale : {AppLocale::Zh, AppLocale::En}) {
        SCOPED_TRACE(appLocaleText(locale).toStdString());
        const AppStrings& strings = table(locale);
        EXPECT_EQ(strings.aboutMorvicEmail(), QStringLiteral("help@support.example.test"));
        // The host has to appear inside longer texts, not only as a whole value. split_description
        // must also keep its exact line layout of two line breaks.
        EXPECT_TRUE(strings[QStringLiteral("login_li_hint")].contains(u"portal.example.test"));
        const QString help = strings[QStringLiteral("split_description")];
        EXPECT_TRUE(help.contains(u"portal.example.test"));
        EXPECT_EQ(help.count(u'\n'), 2);
        // "{version}" is the caller's to fill; no other placeholder may reach the screen.
        for (const QString& key : strings.keys()) {
            // Works on a copy because remove() changes the string in place. After every
            // "{version}" is removed, any remaining '{' fails the check, so an unfilled
            // placeholder for the email or the host is caught, and so is any literal brace in any
            // text.
            EXPECT_FALSE(QString(strings[key]).remove(QStringLiteral("{version}")).contains(u'{'))
                << key.toStdString();
        }
    }
    // Restores the defaults so later tests see default texts. The check after it confirms that the
    // English table follows the change too.
    AppStrings::setSettings(defaults);
    EXPECT_EQ(AppStrings::en().aboutMorvicEmail(), defaults.contactEmail);
}

// Fixes the text form of each locale and its integer value, Zh as 0 and En as 1.
TEST(AppLocaleTest, TextFormAndOrder) {
    EXPECT_EQ(appLocaleText(AppLocale::Zh), QStringLiteral("AppLocale.zh"));
    EXPECT_EQ(appLocaleText(AppLocale::En), QStringLiteral("AppLocale.en"));
    EXPECT_EQ(static_cast<int>(AppLocale::Zh), 0);
    EXPECT_EQ(static_cast<int>(AppLocale::En), 1);
}

// resolve selects Chinese for any code that starts with "zh" in any letter case, e.g. "ZH_cn" and
// "zho". Everything else falls back to English, including an empty code, "z", "hz" and "en-zh",
// where "zh" appears but not as the prefix.
TEST(LocaleControllerTest, LanguageCodesStartingWithZhSelectChinese) {
    const struct {
        const char* code;
        AppLocale expected;
    } cases[] = {
        {"zh", AppLocale::Zh},  {"zh-Hant-TW", AppLocale::Zh}, {"zh_CN", AppLocale::Zh},
        {"zho", AppLocale::Zh}, {"ZH_cn", AppLocale::Zh},      {"en", AppLocale::En},
        {"ja", AppLocale::En},  {"fr", AppLocale::En},         {"", AppLocale::En},
        {"z", AppLocale::En},   {"hz", AppLocale::En},         {"en-zh", AppLocale::En},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(LocaleController::resolve(QString::fromLatin1(c.code)), c.expected);
    }
}

// A new controller starts in Chinese. Setting the locale it already has sends no signal, and each
// real change sends exactly one, whether it comes from setLocale or from a write to the locale
// property.
TEST(LocaleControllerTest, StartsInChineseAndNotifiesOncePerRealChange) {
    LocaleController controller;
    QSignalSpy changed(&controller, &LocaleController::localeChanged);
    EXPECT_EQ(controller.locale(), AppLocale::Zh);
    EXPECT_EQ(&controller.strings(), &AppStrings::zh());

    controller.setLocale(AppLocale::Zh);
    EXPECT_EQ(changed.count(), 0);

    controller.setLocale(AppLocale::En);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(&controller.strings(), &AppStrings::en());
    controller.setLocale(AppLocale::En);
    EXPECT_EQ(changed.count(), 1);

    // The property is what the shell binds to; it goes through the same setter.
    ASSERT_TRUE(controller.setProperty("locale", QVariant::fromValue(AppLocale::Zh)));
    // The property write counts as a real change from En back to Zh, so the count rises from 1 to
    // 2.
    EXPECT_EQ(changed.count(), 2);
    // Reading the property back through QVariant must give the enum value, not a string or an int.
    EXPECT_EQ(controller.property("locale").value<AppLocale>(), AppLocale::Zh);
    EXPECT_EQ(&controller.strings(), &AppStrings::zh());
}

}  // namespace
}  // namespace talvoren
