#include "base/localisation.hpp"

// The texts are UTF-8 literals; the source file itself is UTF-8. Every table holds the same keys:
// a key missing from one language shows as the bare key, not as the English text.

namespace {

const TextTable& english()
{
    static const TextTable table{
        {"name", "English"},

        {"tab_metatrader", "MetaTrader"},
        {"webhook_server", "Webhook Server"},
        {"port", "Port:"},
        {"start_server", "START SERVER"},
        {"server_not_running", "Server not running"},
        {"url_private_note", "⚠️ Private address: TradingView cannot reach this URL."},
        {"url_port_note", "⚠️ TradingView sends alerts only to port 80 or 443, not to port {port}."},
        {"copy_url", "Copy the webhook URL"},
        {"setup_guide", "Setup guide"},

        {"no_mt_warning", "No MetaTrader trading terminal detected. Launch it."},
        {"no_admin_warning", "App running WITHOUT Administrator rights"},

        {"error", "Error"},
        {"too_many_requests", "Too many requests. Please wait {seconds} seconds."},
        {"request_blocked", "Request blocked - Rate limit exceeded"},
        {"token_refused", "Request refused - Missing or wrong webhook token"},
        {"webhook_protect", "Require secret token"},
        {"webhook_new_token", "New token"},
        {"webhook_allow_sources", "Only TradingView and:"},
        {"webhook_sources_hint", "your masters' addresses (IP or CIDR, comma-separated)"},
        {"webhook_access_invalid", "Not applied: {error}"},
        {"server_refused", "The server will not start: {error}"},

        {"metatrader_terminals", "MetaTrader Terminals"},
        {"refresh", "Refresh"},
        {"all", "All"},
        {"none", "None"},
        {"setup", "Setup EA"},
        {"found", "found"},
        {"on", "on"},
        {"platform", "Platform"},
        {"broker", "Broker"},
        {"account", "Account"},
        {"balance", "Balance"},

        {"alerts_log", "Alerts Log"},
        {"alerts", "Alerts:"},
        {"clear", "Clear"},
        {"alerts_filter", "🔍 Filter"},
        {"alerts_filter_tip", "Shows the alerts whose symbol, action, status, source, text or time "
                              "hold every word typed"},

        {"tg_login", "Telegram Login"},
        {"tg_phone", "Phone number"},
        {"tg_send_otp", "Send"},
        {"tg_verify", "Verify"},
        {"tg_not_connected", "Not connected"},
        {"tg_reconnect", "Reconnect"},
        {"tg_logout", "Log Out"},
        {"tg_otp_sent", "OTP sent! Check Telegram."},
        {"tg_need_2fa", "Need 2FA password!"},
        {"tg_wrong_otp", "Wrong OTP code!"},
        {"tg_wrong_2fa", "Wrong 2FA password!"},

        {"tg_groups", "Group, Channel"},
        {"tg_load", "Load Groups"},
        {"tg_select_all", "All"},
        {"tg_deselect_all", "None"},
        {"tg_message", "Message"},
        {"tg_send_test", "Test"},
        {"tg_send_all", "Send to Selected"},
        {"tg_forward_alerts", "Forward Alerts to Telegram"},
        {"tg_groups_loaded", "groups loaded"},
        {"tg_sent_ok", "Sent to"},
        {"tg_no_permission", "No permission"},

        {"scan_add_rules", "⊕ ADD MORE RULES"},
        {"scan_guide", "Guide"},
        {"scan_cancel", "CANCEL"},
        {"scan_apply", "APPLY"},
        {"scan_listening", "● Listening"},
        {"scan_stopped", "● Stopped"},
        {"scan_every_chat", "Scan every chat"},
        {"multi_relay_off", "Alerts are not relayed until the slave list is saved again; the unreadable file is then kept aside."},

        // The relay takes up to 20 slaves; the description still says 10 and is shown as written.
        {"multi_desc", "Sync signals across multiple computers via webhook. Manage up to 10 "
                       "accounts. Speed <1s per signal."},
        {"multi_manual", "Manual"},
        {"multi_manual_1", "On Slave machine: Start Server => Paste webhook URL below."},
        {"multi_manual_2", "If slave server is off => Shows Offline"},
        {"multi_manual_3", "If slave server is on => Shows Connected"},
        {"multi_manual_note",
         "Note: Ensure software is always running on both master and slave machines."},
        {"multi_slave_list", "List Slave Account"},
        {"multi_check", "Check"},
        {"multi_check_all", "Check All"},
        {"multi_clear_all", "Clear All"},
        {"multi_connected", "Connected"},
        {"multi_offline", "Offline"},
        {"multi_error", "Error"},
        {"multi_checking", "Checking..."},

        {"language", "Language"},
        {"notifications_switch", "Notify me of failures (tray or status bar)"},
        {"notifications_short", "Notify"},
        {"about_desc",
         "Velquor - Harness 10,000+ TradingView indicators, strategy for automated trading on "
         "MetaTrader 4/5. Multi-account support, ID-based order management, custom lot sizes, "
         "and Telegram alert forwarding personalization."},
        {"about_features", "✅ Multi-terminal support  ✅ Close/Open by ID  ✅ Custom Lot & Price  "
                           "✅ Telegram forwarding"},
        {"about_quick_guide", "Quick Guide"},
        {"about_step1_title", "Open MetaTrader"},
        {"about_step1_desc", "Launch all MT4/MT5 terminals and login"},
        {"about_step2_title", "Start Server"},
        {"about_step2_desc", "Click START to run webhook on port 80/8080"},
        {"about_step3_title", "Install EA"},
        {"about_step3_desc", "Copy EA file to each MT's Experts folder"},
        {"about_step4_title", "Setup Alert"},
        {"about_step4_desc", "Create TradingView alert with webhook URL"},
        {"about_signal_format", "Signal Format:"},
        {"about_full_instructions", "Full Instructions"},
        {"about_contact", "Contact & Links"},
    };
    return table;
}

const TextTable& vietnamese()
{
    static const TextTable table{
        {"name", "Tiếng Việt"},

        {"tab_metatrader", "MetaTrader"},
        {"webhook_server", "Máy chủ Webhook"},
        {"port", "Cổng:"},
        {"start_server", "KHỞI ĐỘNG"},
        {"server_not_running", "Máy chủ chưa chạy"},
        {"url_private_note", "⚠️ Địa chỉ riêng: TradingView không thể truy cập URL này."},
        {"url_port_note", "⚠️ TradingView chỉ gửi cảnh báo tới cổng 80 hoặc 443, không tới cổng {port}."},
        {"copy_url", "Sao chép URL webhook"},
        {"setup_guide", "Hướng dẫn cài đặt"},

        {"no_mt_warning", "Không phát hiện terminal giao dịch MetaTrader nào. Hãy mở MetaTrader."},
        {"no_admin_warning", "Ứng dụng đang chạy KHÔNG có quyền Quản trị viên"},

        {"error", "Lỗi"},
        {"too_many_requests", "Quá nhiều yêu cầu. Vui lòng đợi {seconds} giây."},
        {"request_blocked", "Yêu cầu bị chặn - Vượt quá giới hạn tần suất"},
        {"token_refused", "Yêu cầu bị từ chối - Thiếu hoặc sai mã bí mật webhook"},
        {"webhook_protect", "Yêu cầu mã bí mật"},
        {"webhook_new_token", "Mã mới"},
        {"webhook_allow_sources", "Chỉ TradingView và:"},
        {"webhook_sources_hint", "địa chỉ các máy master của bạn (IP hoặc CIDR, cách nhau bằng dấu phẩy)"},
        {"webhook_access_invalid", "Chưa áp dụng: {error}"},
        {"server_refused", "Máy chủ sẽ không khởi động: {error}"},

        {"metatrader_terminals", "Terminal MetaTrader"},
        {"refresh", "Làm mới"},
        {"all", "Tất cả"},
        {"none", "Bỏ chọn"},
        {"setup", "Cài EA"},
        {"found", "tìm thấy"},
        {"on", "đang bật"},
        {"platform", "Nền tảng"},
        {"broker", "Nhà môi giới"},
        {"account", "Tài khoản"},
        {"balance", "Số dư"},

        {"alerts_log", "Nhật ký cảnh báo"},
        {"alerts", "Cảnh báo:"},
        {"clear", "Xóa"},
        {"alerts_filter", "🔍 Lọc"},
        {"alerts_filter_tip",
         "Hiện các cảnh báo có mã, lệnh, trạng thái, nguồn, nội dung hoặc giờ chứa mọi từ đã gõ"},

        {"tg_login", "Đăng nhập Telegram"},
        {"tg_phone", "Số điện thoại"},
        {"tg_send_otp", "Gửi"},
        {"tg_verify", "Xác minh"},
        {"tg_not_connected", "Chưa kết nối"},
        {"tg_reconnect", "Kết nối lại"},
        {"tg_logout", "Đăng xuất"},
        {"tg_otp_sent", "Đã gửi mã OTP! Hãy kiểm tra Telegram."},
        {"tg_need_2fa", "Cần mật khẩu 2FA!"},
        {"tg_wrong_otp", "Sai mã OTP!"},
        {"tg_wrong_2fa", "Sai mật khẩu 2FA!"},

        {"tg_groups", "Nhóm, Kênh"},
        {"tg_load", "Tải nhóm"},
        {"tg_select_all", "Tất cả"},
        {"tg_deselect_all", "Bỏ chọn"},
        {"tg_message", "Tin nhắn"},
        {"tg_send_test", "Gửi thử"},
        {"tg_send_all", "Gửi đến nhóm đã chọn"},
        {"tg_forward_alerts", "Chuyển tiếp cảnh báo sang Telegram"},
        {"tg_groups_loaded", "nhóm đã được tải"},
        {"tg_sent_ok", "Đã gửi đến"},
        {"tg_no_permission", "Không có quyền"},

        {"scan_add_rules", "⊕ THÊM QUY TẮC"},
        {"scan_guide", "Hướng dẫn"},
        {"scan_cancel", "HỦY"},
        {"scan_apply", "ÁP DỤNG"},
        {"scan_listening", "● Đang lắng nghe"},
        {"scan_stopped", "● Đã dừng"},
        {"scan_every_chat", "Quét mọi cuộc trò chuyện"},
        {"multi_relay_off", "Tín hiệu không được chuyển tiếp cho đến khi danh sách slave được lưu lại; tệp không đọc được sẽ được giữ riêng."},

        {"multi_desc", "Đồng bộ tín hiệu giữa nhiều máy tính qua webhook. Quản lý tối đa 10 tài "
                       "khoản. Tốc độ <1 giây mỗi tín hiệu."},
        {"multi_manual", "Hướng dẫn sử dụng"},
        {"multi_manual_1", "Trên máy Slave: Khởi động máy chủ => Dán URL webhook vào bên dưới."},
        {"multi_manual_2", "Nếu máy chủ slave tắt => Hiển thị Ngoại tuyến"},
        {"multi_manual_3", "Nếu máy chủ slave bật => Hiển thị Đã kết nối"},
        {"multi_manual_note", "Lưu ý: Đảm bảo phần mềm luôn chạy trên cả máy master và máy slave."},
        {"multi_slave_list", "Danh sách tài khoản Slave"},
        {"multi_check", "Kiểm tra"},
        {"multi_check_all", "Kiểm tra tất cả"},
        {"multi_clear_all", "Xóa tất cả"},
        {"multi_connected", "Đã kết nối"},
        {"multi_offline", "Ngoại tuyến"},
        {"multi_error", "Lỗi"},
        {"multi_checking", "Đang kiểm tra..."},

        {"language", "Ngôn ngữ"},
        {"notifications_switch", "Báo lỗi cho tôi (khay hệ thống hoặc thanh trạng thái)"},
        {"notifications_short", "Thông báo"},
        {"about_desc",
         "Velquor - Khai thác hơn 10.000 chỉ báo, chiến lược TradingView để giao dịch tự động trên "
         "MetaTrader 4/5. Hỗ trợ nhiều tài khoản, quản lý lệnh theo ID, tùy chỉnh khối lượng lot "
         "và cá nhân hóa việc chuyển tiếp cảnh báo sang Telegram."},
        {"about_features",
         "✅ Hỗ trợ nhiều terminal  ✅ Đóng/Mở lệnh theo ID  ✅ Tùy chỉnh Lot & Giá  "
         "✅ Chuyển tiếp Telegram"},
        {"about_quick_guide", "Hướng dẫn nhanh"},
        {"about_step1_title", "Mở MetaTrader"},
        {"about_step1_desc", "Khởi chạy tất cả terminal MT4/MT5 và đăng nhập"},
        {"about_step2_title", "Khởi động máy chủ"},
        {"about_step2_desc", "Nhấn KHỞI ĐỘNG để chạy webhook trên cổng 80/8080"},
        {"about_step3_title", "Cài đặt EA"},
        {"about_step3_desc", "Sao chép file EA vào thư mục Experts của từng MT"},
        {"about_step4_title", "Thiết lập cảnh báo"},
        {"about_step4_desc", "Tạo cảnh báo TradingView với URL webhook"},
        {"about_signal_format", "Định dạng tín hiệu:"},
        {"about_full_instructions", "Hướng dẫn đầy đủ"},
        {"about_contact", "Liên hệ & Liên kết"},
    };
    return table;
}

const TextTable& chinese()
{
    static const TextTable table{
        {"name", "中文"},

        {"tab_metatrader", "MetaTrader"},
        {"webhook_server", "Webhook 服务器"},
        {"port", "端口："},
        {"start_server", "启动服务器"},
        {"server_not_running", "服务器未运行"},
        {"url_private_note", "⚠️ 私有地址：TradingView 无法访问此 URL。"},
        {"url_port_note", "⚠️ TradingView 只向 80 或 443 端口发送警报，无法发送到 {port} 端口。"},
        {"copy_url", "复制 Webhook URL"},
        {"setup_guide", "设置指南"},

        {"no_mt_warning", "未检测到 MetaTrader 交易终端，请先启动。"},
        {"no_admin_warning", "应用程序未以管理员权限运行"},

        {"error", "错误"},
        {"too_many_requests", "请求过多。请等待 {seconds} 秒。"},
        {"request_blocked", "请求已被拦截 - 超出频率限制"},
        {"token_refused", "请求已被拒绝 - 缺少或错误的 Webhook 密钥"},
        {"webhook_protect", "需要密钥"},
        {"webhook_new_token", "新密钥"},
        {"webhook_allow_sources", "仅限 TradingView 及："},
        {"webhook_sources_hint", "您的主控机地址（IP 或 CIDR，用逗号分隔）"},
        {"webhook_access_invalid", "未应用：{error}"},
        {"server_refused", "服务器不会启动：{error}"},

        {"metatrader_terminals", "MetaTrader 终端"},
        {"refresh", "刷新"},
        {"all", "全选"},
        {"none", "全不选"},
        {"setup", "安装 EA"},
        {"found", "已找到"},
        {"on", "已启用"},
        {"platform", "平台"},
        {"broker", "经纪商"},
        {"account", "账户"},
        {"balance", "余额"},

        {"alerts_log", "警报日志"},
        {"alerts", "警报："},
        {"clear", "清除"},
        {"alerts_filter", "🔍 筛选"},
        {"alerts_filter_tip", "显示品种、操作、状态、来源、内容或时间包含所输入每个词的警报"},

        {"tg_login", "Telegram 登录"},
        {"tg_phone", "手机号码"},
        {"tg_send_otp", "发送"},
        {"tg_verify", "验证"},
        {"tg_not_connected", "未连接"},
        {"tg_reconnect", "重新连接"},
        {"tg_logout", "退出登录"},
        {"tg_otp_sent", "验证码已发送！请查看 Telegram。"},
        {"tg_need_2fa", "需要 2FA 密码！"},
        {"tg_wrong_otp", "验证码错误！"},
        {"tg_wrong_2fa", "2FA 密码错误！"},

        {"tg_groups", "群组、频道"},
        {"tg_load", "加载群组"},
        {"tg_select_all", "全选"},
        {"tg_deselect_all", "全不选"},
        {"tg_message", "消息"},
        {"tg_send_test", "测试"},
        {"tg_send_all", "发送到所选"},
        {"tg_forward_alerts", "转发警报到 Telegram"},
        {"tg_groups_loaded", "个群组已加载"},
        {"tg_sent_ok", "已发送到"},
        {"tg_no_permission", "无权限"},

        {"scan_add_rules", "⊕ 添加更多规则"},
        {"scan_guide", "指南"},
        {"scan_cancel", "取消"},
        {"scan_apply", "应用"},
        {"scan_listening", "● 监听中"},
        {"scan_stopped", "● 已停止"},
        {"scan_every_chat", "扫描所有聊天"},
        {"multi_relay_off", "在重新保存从机列表之前不会转发警报；无法读取的文件将被另存。"},

        {"multi_desc",
         "通过 webhook 在多台电脑之间同步信号。最多管理 10 个账户。每个信号耗时 <1 秒。"},
        {"multi_manual", "使用说明"},
        {"multi_manual_1", "在从机上：启动服务器 => 将 webhook URL 粘贴到下方。"},
        {"multi_manual_2", "如果从机服务器关闭 => 显示离线"},
        {"multi_manual_3", "如果从机服务器开启 => 显示已连接"},
        {"multi_manual_note", "注意：请确保主机和从机上的软件始终保持运行。"},
        {"multi_slave_list", "从机账户列表"},
        {"multi_check", "检查"},
        {"multi_check_all", "全部检查"},
        {"multi_clear_all", "全部清除"},
        {"multi_connected", "已连接"},
        {"multi_offline", "离线"},
        {"multi_error", "错误"},
        {"multi_checking", "检查中..."},

        {"language", "语言"},
        {"notifications_switch", "出错时通知我（托盘或状态栏）"},
        {"notifications_short", "通知"},
        {"about_desc",
         "Velquor - 利用 10,000 多个 TradingView 指标和策略，在 MetaTrader 4/5 上实现自动交易。"
         "支持多账户、基于 ID 的订单管理、自定义手数，以及个性化的 Telegram 警报转发。"},
        {"about_features", "✅ 多终端支持  ✅ 按 ID 平仓/开仓  ✅ 自定义手数和价格  ✅ Telegram 转发"},
        {"about_quick_guide", "快速指南"},
        {"about_step1_title", "打开 MetaTrader"},
        {"about_step1_desc", "启动所有 MT4/MT5 终端并登录"},
        {"about_step2_title", "启动服务器"},
        {"about_step2_desc", "点击“启动服务器”，在端口 80/8080 上运行 webhook"},
        {"about_step3_title", "安装 EA"},
        {"about_step3_desc", "将 EA 文件复制到每个 MT 的 Experts 文件夹"},
        {"about_step4_title", "设置警报"},
        {"about_step4_desc", "使用 webhook URL 创建 TradingView 警报"},
        {"about_signal_format", "信号格式："},
        {"about_full_instructions", "完整说明"},
        {"about_contact", "联系方式和链接"},
    };
    return table;
}

} // namespace

const std::array<LanguageEntry, 3>& LANGUAGES()
{
    // Built on first use, so a lookup made while other globals are constructed still finds them.
    static const std::array<LanguageEntry, 3> languages{{
        {"en", &english()},
        {"vi", &vietnamese()},
        {"zh", &chinese()},
    }};
    return languages;
}
