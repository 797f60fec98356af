// The settings files' loaders on arbitrary bytes: no crash, no hang; a file is either taken
// whole or refused with a message naming it, and a scan settings file that is taken comes
// back the same after a save.
//
// Input: one byte choosing the reader (even: the access and deployment keys, odd: the scan
// settings), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings_file.hpp"
#include "scanner/scan_config.hpp"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void read_access_keys(std::string_view text)
{
    auto file = SettingsFile::parse(text, "zorq_deployment.json");
    std::string token;
    bool flag = false;
    std::vector<std::string> sources;
    std::size_t per_address = 32;
    file.take("webhook_token", token);
    file.take("require_token", flag);
    file.take("allowed_sources", sources);
    file.take_count("connections_per_address", per_address, 1, 100'000);
    if (file.error()) {
        check(file.error()->starts_with("zorq_deployment.json: "));
        return;
    }
    check(file.doc().is_object());
    check(per_address >= 1 && per_address <= 100'000);
    // A key given twice is never taken: the last value could remove the protection.
    if (const auto* value = file.find("webhook_token"))
        check(value->is_string() && value->get<std::string>() == token);
}

void read_scan_settings(std::string_view text)
{
    std::string error;
    const auto config = parse_tg_scan_config(text, &error);
    if (!config) {
        check(error.starts_with("zorq_tg_scan.json: "));
        return;
    }
    check(error.empty());
    const auto again = parse_tg_scan_config(format_tg_scan_config(*config));
    check(again && *again == *config);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        read_access_keys(text);
    else
        read_scan_settings(text);
    return 0;
}
