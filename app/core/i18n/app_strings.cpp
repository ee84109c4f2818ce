/*
 * Holds the interface text in two languages, built from one shared row list, and answers lookups
 * by key. Each language table is a static built on first use. The constructor walks every row,
 * records the keys in row order and keeps the text of its own language. text looks a key up and
 * fills the two placeholders it knows, {contact} and {example_host}, from values taken from the
 * environment or set by setSettings. The filling happens on each lookup, so the tables keep the
 * raw text and later changes to those values still apply.
 */
#include "core/i18n/app_strings.h"

#include <QUrl>
#include <iterator>

#include "core/app_settings.h"

namespace talvoren {

namespace {

// One row per key, held as constant data compiled into the program.
struct Row {
    // Latin-1 identifier that screens pass to text(). For an unknown key, text() returns the key
    // itself.
    const char* key;
    // Decoded as UTF-8 when a table is built. Each table keeps only one of the two texts.
    const char* english;
    const char* chinese;
};

// One row per key, so the two languages cannot drift apart in keys or order. Chinese is what
// users see (the app starts in it and offers no language choice); English is complete anyway,
// since it is what any non-Chinese system locale gets.
constexpr Row kRows[] = {
    // Keys that screens read, each with an accessor on AppStrings.
    {"app_title", "Talvoren client", "Talvoren client"},
    {"cancel", "Cancel", "取消"},
    {"confirm", "Confirm", "确认"},
    {"retry", "Retry", "重试"},
    {"nav_connect", "Connect", "连接"},
    {"nav_settings", "Settings", "设置"},
    {"login_username", "Username", "用户名"},
    {"login_password", "Password", "密码"},
    {"connect_btn_connect", "Connect", "立即连接"},
    {"connect_btn_disconnect", "Disconnect", "断开连接"},
    {"connect_select_node", "Select Node", "选择节点"},
    {"connect_downloading_route", "Downloading route table", "正在下载路由表"},
    {"settings_title", "Settings", "设置"},
    {"settings_log_upload", "Upload Logs", "上传日志"},
    {"settings_log_uploading", "Uploading...", "上传中..."},
    {"settings_log_upload_success", "Logs uploaded successfully", "日志上传成功"},
    {"settings_log_upload_fail", "Log upload failed", "日志上传失败"},
    {"split_hint", "Enter IP or C-segment, e.g. 192.168.1.1 or 10.0.0.*",
     "192.168.1.0  或  10.0.0.*"},
    {"split_add", "Add", "添加"},
    {"split_empty", "No routing rules", "暂无分流规则"},
    {"messages_open", "Open", "打开"},
    {"about_local_split", "About Local Split Routing", "关于本地分流"},
    {"about_local_split_desc",
     "You can choose or specify whether certain destinations are routed through the service. If "
     "not, those requests will be sent through your device's local network.",
     "您可以选择或指定您的某些访问目标是否通过服务进行中转，如不通过服务，则这些访问请求会通过您设"
     "备的本地网络发出。"},
    {"custom_route_list", "Custom Split Route List", "自定义分流列表"},
    {"about_custom_split", "About Custom Split Routing", "关于自定义分流"},
    {"about_custom_split_desc",
     "When you set custom split routes, the specified destinations will always be sent through the "
     "device's local network, regardless of the split routing toggle.",
     "当您设置自定义分流时，不论是否开启分流开关，您指定的访问目标都会通过设备本地网络发出。"},
    {"add_custom_route", "Add Custom Split Route", "添加自定义分流"},
    {"about_add_route", "About Adding Routes", "关于添加分流"},
    {"about_add_route_desc",
     "You can enter a full IP address, or use * in the last segment (covering 0–255) to route an "
     "entire subnet through the local network.",
     "您可以输入完整的 IP 地址，或在最后一个 IP 地址段输入 *（包含 "
     "0–255），设定通过设备本地网络访问此段 IP 地址。"},
    {"split_route_name", "Name (optional)", "名称（可选）"},
    {"split_route_name_hint", "e.g. Office LAN", "如：公司内网"},
    {"split_ip_label", "IP Address", "IP 地址"},
    {"split_delete", "Delete", "删除"},
    {"about_collapse", "Collapse", "收起"},
    {"about_expand", "Expand", "展开"},
    {"status_disconnected", "Disconnected", "未连接"},
    {"status_connecting", "Connecting", "连接中"},
    {"status_connected", "Connected", "已连接"},
    {"status_disconnecting", "Disconnecting", "断开中"},
    {"status_error", "Error", "异常"},
    {"err_field_empty", "Service address, username and password are required",
     "服务地址、用户名、密码不能为空"},
    {"err_login_failed", "Login failed", "登录失败"},
    {"err_connect_failed", "Connection failed", "连接失败"},
    {"err_no_node", "Please select a node first", "请先选择接入节点"},
    {"err_force_disconnect", "Server requested disconnect", "服务端要求断开连接"},
    {"err_split_invalid", "Invalid format. Use x.x.x.x or x.x.x.*",
     "格式无效，请输入 x.x.x.x 或 x.x.x.*"},
    {"err_split_duplicate", "Rule already exists", "已存在相同规则"},
    {"speed_test_start", "Start Test", "开始测速"},
    {"add_service_title", "Add Service", "添加服务"},
    {"add_service_description",
     "Enter the service address to add an SD-WAN service. You can start using it after "
     "verification.",
     "输入服务地址开始添加 SD-WAN 服务，完成验证后即可使用。"},
    {"add_service_button", "Add", "添加"},
    {"add_service_welcome", "Add Talvoren Service", "添加 Talvoren 网域服务"},
    {"add_service_verifying", "Verifying Service", "正在验证服务信息"},
    {"add_service_verifying_desc", "Please wait while we verify your service information...",
     "请稍候，正在验证您输入的服务信息..."},
    {"add_service_address", "Service Address", "服务地址"},
    {"add_service_username", "Username", "用户账号"},
    {"add_service_password", "Password", "用户密码"},
    {"add_new_service", "Add New Service", "添加新服务"},
    {"site_dropdown_label", "Service Address", "服务地址"},
    {"node_dropdown_label", "Select Node", "选择接入节点"},
    {"service_web_title", "Service Info", "服务信息"},
    {"service_web_loading", "Loading...", "加载中..."},
    {"service_web_error", "Failed to load page", "页面加载失败"},
    {"update_dialog_title", "Update Available", "发现新版本"},
    {"update_dialog_content", "Version {version} is available", "版本 {version} 已发布"},
    {"update_dialog_download", "Update Now", "立即更新"},
    {"update_dialog_later", "Later", "稍后再说"},
    {"update_dialog_required", "This update is required. Please install now.",
     "此更新为必要更新，请立即安装。"},
    {"tutorial_welcome", "Welcome to Talvoren", "欢迎使用 Talvoren 网域"},
    {"tutorial_step1",
     "Step 1: Add a Talvoren service by entering the server address for verification.",
     "第一步：添加一个 Talvoren 网域服务，输入服务器地址进行验证。"},
    {"tutorial_step2", "Step 2: Select a node and protocol, then connect with one tap.",
     "第二步：选择节点和协议，一键连接。"},
    {"tutorial_step3", "Step 3: View push messages and manage custom split routing.",
     "第三步：查看消息推送，管理自定义分流。"},
    {"tutorial_done", "Get Started", "开始使用"},
    {"tutorial_skip", "Skip", "跳过"},
    {"tutorial_next", "Next", "下一步"},
    {"nav_morvic", "Talvoren", "Talvoren"},
    {"add_step1_hint", "Enter Talvoren service address", "请输入 Talvoren 网域服务地址"},
    {"add_step2_hint_user", "Enter username", "请输入用户名"},
    {"add_step2_hint_pwd", "Enter password", "请输入密码"},
    {"err_service_not_found",
     "Service address not found. Please check the service info and try again",
     "服务地址不存在，请再次检查您输入的服务信息是否正确"},
    {"err_service_disabled", "Service has been disabled", "目标服务已经被禁用"},
    {"err_credentials_wrong", "Invalid username or password", "用户名密码错误"},
    {"err_network_unavailable", "Network unavailable", "当前设备网络不可用"},
    {"service_management", "Service Management", "服务管理"},
    {"delete_service", "Delete Service", "删除服务"},
    {"modify_user_info", "Modify User Info", "修改用户信息"},
    {"switch_service", "Set as Default", "切换为默认"},
    {"add_service_entry", "Add Service", "添加服务"},
    {"server_address", "Server Address", "服务器地址"},
    {"no_services", "No services yet", "暂无服务，请先添加"},
    {"delete_service_confirm", "Delete this service?", "确定要删除此服务吗？"},
    {"status_selected", "Default", "当前默认"},
    {"split_toggle", "Split Routing", "分流开关"},
    {"split_toggle_desc", "When off, all traffic goes through the service",
     "关闭后所有访问通过服务"},
    {"external_control", "External Control", "客户端外部控制"},
    {"external_control_desc", "Allow external apps to invoke this app", "允许外部调起本 App"},
    {"external_control_prompt",
     "When enabled, your app can be invoked from web pages or other apps to connect. Enable?",
     "开启外部控制后，您可以通过扫码等方式，快速添加服务而无需手动输入信息，是否开启？"},
    {"about_morvic", "About Talvoren", "关于 Talvoren 网域"},
    {"about_morvic_desc",
     "Talvoren is an SD-WAN access system based on SSL VPN. Talvoren is defined as a free access "
     "tool, providing UI interface, User interface, WEB extension service interface and connection "
     "methods. It provides third-party client services for specialized network providers. The "
     "client itself does not provide any VPN services.",
     "Talvoren 网域，是一个基于 SSL VPN 模式的 SD-WAN 接入系统。Talvoren "
     "网域定义为免费接入工具，提供 UI 接口、User 接口、WEB "
     "拓展服务接口和建立方式。面向各类专用网络服务商提供第三方客户端服务。客户端自身不提供任何专用"
     "网络（VPN）服务。"},
    {"about_morvic_team", "Talvoren Team", "Talvoren 网域 团队敬上"},
    {"visit_morvic_website", "Visit Talvoren Website", "访问 Talvoren 网域官网"},
    {"about_morvic_email", "{contact}", "{contact}"},
    {"about_morvic_contact", "Contact Us", "与我们联络"},
    {"log_select_service", "Select service provider", "选择需要上传的服务商"},
    {"log_clear", "Clear Logs", "清空日志"},
    {"log_clear_confirm", "Clear all logs?", "确定要清空日志吗？"},
    {"log_cleared", "Logs cleared", "日志已清空"},
    {"log_management", "Log Management", "日志管理"},
    {"log_upload_about", "About uploading logs", "关于上传日志的说明"},
    {"log_upload_about_desc",
     "If you experience problems or failures during service usage, you can upload logs to your "
     "service provider to help resolve the issue.\n\nIf you use multiple services, you can select "
     "which provider to upload to. Logs unrelated to that provider will not be uploaded.",
     "如果您在服务使用过程中产生问题或故障，您可以根据服务上的要求，将日志上传至服务商以便于其解决"
     "您的问题。\n\n如果您使用了多个服务，您可以选择需要上传的服务商，与此服务商无关的日志将不被上"
     "传。"},
    {"log_empty", "No logs available", "暂无日志"},
    {"user_label", "User", "用户"},
    {"change_user", "Switch", "更换"},
    {"quick_service", "Quick Service", "快速服务"},
    {"service_web_entry", "Service Page", "服务页面"},
    {"local_split_routing", "Local Split Routing", "本地分流"},
    {"close_window_title", "Currently Connected", "当前处于连接状态"},
    {"close_window_message",
     "You are currently connected. Please choose an action:", "您当前已经连接服务，请选择操作："},
    {"close_disconnect_and_exit", "Disconnect & Exit", "断开连接并关闭软件"},
    {"close_minimize_to_tray", "Keep connected & Minimize", "保持连接并最小化窗口"},
    // No screen reads these today; they stay so that both tables answer the full key list.
    {"ok", "OK", "确定"},
    {"loading", "Loading...", "加载中..."},
    {"error_prefix", "Error: ", "错误："},
    {"nav_messages", "Messages", "消息"},
    {"login_title", "Sign In", "登录"},
    {"login_li_url", "Service Address", "服务地址"},
    {"login_button", "Sign In", "登录"},
    {"login_busy", "Signing in...", "登录中..."},
    {"connect_title", "Connect", "连接"},
    {"connect_select_protocol", "Select Protocol", "选择协议"},
    {"connect_status_idle", "Not connected", "未连接"},
    {"messages_title", "Messages", "消息"},
    {"messages_empty", "No messages", "暂无消息"},
    {"settings_custom_service", "Custom Service", "自定义服务"},
    {"settings_split_routing", "Split Routing", "分流"},
    {"settings_split_routing_rules", "Split Routing Rules", "分流规则"},
    {"settings_service_count", "Services", "服务数量"},
    {"settings_dns", "DNS", "DNS"},
    {"settings_route_count", "Routes", "路由数量"},
    {"settings_vpn_status", "Connection Status", "连接状态"},
    {"settings_session_id", "Session ID", "会话 ID"},
    {"settings_current_node", "Current Node", "当前节点"},
    {"settings_check_update", "Check for Updates", "检查更新"},
    {"settings_new_version", "New version {version} available", "发现新版本 {version}"},
    {"settings_up_to_date", "You are up to date", "已是最新版本"},
    {"settings_run_mode", "Run Mode", "运行模式"},
    {"settings_language", "Language", "语言"},
    {"settings_account", "Account", "账户"},
    {"settings_logout", "Sign Out", "退出登录"},
    {"split_title", "Split Routing", "分流设置"},
    {"section_extended_service", "Extended Services", "扩展服务"},
    {"section_network", "Network", "网络"},
    {"section_connection_status", "Connection Status", "连接状态"},
    {"section_about", "About", "关于"},
    {"section_account", "Account", "账户"},
    {"messages_cannot_open", "Cannot open this link", "无法打开此链接"},
    {"connect_user", "User", "用户"},
    {"connect_subscription", "Subscription", "订阅"},
    {"connect_expiry", "Expires", "到期时间"},
    {"connect_auto", "Auto", "自动"},
    {"connect_logout", "Sign Out", "退出登录"},
    {"login_app_title", "Talvoren", "Talvoren 网域"},
    {"login_li_hint", "e.g. {example_host}", "如：{example_host}"},
    {"settings_route_unit", "routes", "条"},
    {"settings_cannot_open", "Cannot open the page", "无法打开页面"},
    {"settings_logout_confirm", "Sign out of this account?", "确定要退出登录吗？"},
    {"split_description",
     "Add custom rules to decide which traffic goes through the tunnel.\nAccepted forms: a single "
     "IP x.x.x.x, a C-segment x.x.x.* or a domain name such as {example_host}.\nBypass sends the "
     "traffic through your local network; tunnel sends it through the service.",
     "添加自定义规则，控制哪些访问走通道。\n支持格式：单个 IP x.x.x.x、C 段 x.x.x.*，或域名（如 "
     "{example_host}）。\n不走通道：经本地网络直接访问；走通道：经服务中转。"},
    {"split_mode_tunnel", "Via tunnel", "走通道"},
    {"split_mode_bypass", "Bypass tunnel", "不走通道"},
    {"err_heartbeat_reconnect", "Heartbeat failed, reconnecting", "心跳连续失败，正在尝试重连"},
    {"speed_test_title", "Speed Test", "测速"},
    {"speed_test_ping", "Latency", "延迟"},
    {"speed_test_download", "Download", "下载"},
    {"speed_test_upload", "Upload", "上传"},
    {"speed_test_testing", "Testing...", "测速中..."},
    {"add_service_hint", "Enter service address", "请输入服务地址"},
    {"verify_step_server", "Verify server", "验证服务器"},
    {"verify_step_auth", "Authenticate", "验证身份"},
    {"verify_step_config", "Fetch configuration", "获取配置"},
    {"verify_step_done", "Done", "完成"},
    {"verify_resolving", "Resolving service address...", "正在解析服务地址..."},
    {"verify_authenticating", "Authenticating...", "正在验证身份..."},
    {"verify_downloading", "Downloading configuration...", "正在下载配置..."},
    {"verify_success", "Verification succeeded", "验证成功"},
    {"protocol_label", "Protocol", "协议"},
    {"route_table_title", "Route Table", "路由表"},
    {"route_table_server", "Server Routes", "服务端路由"},
    {"route_table_custom", "Custom Routes", "自定义路由"},
    {"route_table_empty", "No routes", "暂无路由"},
    {"nav_service", "Services", "服务"},
    {"add_step1_title", "Service Address", "服务地址"},
    {"add_step1_button", "Next", "下一步"},
    {"add_step2_title", "Account Verification", "账号验证"},
    {"add_step2_button", "Verify", "验证"},
    {"add_step_verifying_addr", "Verifying service address...", "正在验证服务地址..."},
    {"add_step_verifying_cred", "Verifying username and password...", "正在验证用户名和密码..."},
    {"add_step_done", "Service added", "服务添加成功"},
    {"my_services", "My Services", "我的服务"},
    {"default_node", "Default Node", "默认节点"},
    {"log_select_hint", "Choose the service provider that receives the logs",
     "请选择接收日志的服务商"},
    {"log_management_desc", "View, upload or clear the app's logs", "查看、上传或清空日志"},
    {"log_view_title", "Logs", "日志"},
    {"service_announcement", "Service Announcement", "服务公告"},
    {"customer_tips", "Tips", "温馨提示"},
    {"claim_benefits", "Claim Benefits", "领取福利"},
    {"morvic_web_page", "Talvoren Service Page", "Talvoren 服务页面"},
    {"section_service_management", "Service Management", "服务管理"},
    {"messages_section", "Messages", "消息"},
    {"connect_mode_select", "Connection Mode", "连接模式"},
};

// Values for the only two placeholders text() fills. Any other brace token in a row, such as
// {version}, is left for the caller.
struct PlaceholderValues {
    QString contact;
    QString exampleHost;
};

// Keeps only the contact address and example host; the other settings are not used here.
PlaceholderValues placeholderValuesFrom(const AppSettings& settings) {
    return {settings.contactEmail, settings.exampleHost};
}

PlaceholderValues& placeholderValues() {
    // A function-local static, so the environment is read once, on the first call, and C++ runs
    // that first initialisation once even with concurrent callers. Later changes to the
    // environment go unseen; only setSettings changes the values.
    static PlaceholderValues values = placeholderValuesFrom(AppSettings::fromEnvironment());
    return values;
}

}  // namespace

// Any locale other than Zh is reported as "AppLocale.en".
QString appLocaleText(AppLocale locale) {
    return locale == AppLocale::Zh ? QStringLiteral("AppLocale.zh")
                                   : QStringLiteral("AppLocale.en");
}

AppStrings::AppStrings(AppLocale locale) : locale_(locale) {
    // Both containers are sized for the row count before the loop fills them.
    keys_.reserve(std::size(kRows));
    texts_.reserve(std::size(kRows));
    // keys_ keeps every key in table order; texts_ maps each key to the text for this table's
    // locale.
    for (const Row& row : kRows) {
        const QString key = QString::fromLatin1(row.key);
        keys_.append(key);
        // A key given twice would appear twice in keys_, while the map would keep only the later
        // row's text.
        texts_.insert(key, QString::fromUtf8(locale == AppLocale::Zh ? row.chinese : row.english));
    }
}

// Built on the first call and then shared for the life of the program; callers get a reference to
// the one table.
const AppStrings& AppStrings::zh() {
    static const AppStrings table(AppLocale::Zh);
    return table;
}

// Built and shared the same way as the Chinese table.
const AppStrings& AppStrings::en() {
    static const AppStrings table(AppLocale::En);
    return table;
}

const AppStrings& AppStrings::of(AppLocale locale) {
    // En, and any value other than Zh, get the English table.
    return locale == AppLocale::Zh ? zh() : en();
}

void AppStrings::setSettings(const AppSettings& settings) {
    // Replaces both values at once. On a first use, placeholderValues() reads the environment
    // before it is overwritten here. Tables already built pick up the new values on their next
    // lookup, since they store raw text.
    placeholderValues() = placeholderValuesFrom(settings);
}

QString AppStrings::text(const QString& key) const {
    const auto found = texts_.constFind(key);
    // An unknown key comes back unchanged, so text("missing_key") yields "missing_key" and a typo
    // shows on screen instead of blank text.
    if (found == texts_.cend()) return key;
    // Rows without a brace are returned as stored, without reading the placeholder values.
    if (!found->contains(u'{')) return *found;
    // Read on every call, so the latest setSettings values apply.
    const PlaceholderValues& values = placeholderValues();
    QString filled = *found;
    // Example: the "about_morvic_email" row is just "{contact}", so it returns the contact
    // address. English "login_li_hint" becomes "e.g. " followed by the example host.
    filled.replace(QLatin1String("{contact}"), values.contact);
    // Every occurrence of each token is replaced, contact first and example host second.
    filled.replace(QLatin1String("{example_host}"), values.exampleHost);
    // A row with a brace but neither token, such as "update_dialog_content", comes back with
    // "{version}" still in it.
    return filled;
}

}  // namespace talvoren
