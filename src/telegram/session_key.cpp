/*
 * Prepares the folder that holds the session and the database key that goes with it, in one of two
 * ways chosen at build time. On Windows a stored key is read and unsealed, or 32 random bytes are
 * sealed and written, and the key is handed out only after that has worked. Elsewhere only the
 * folder and its permissions matter.
 */
#include "telegram/session_key.hpp"

#include <system_error>

#include "base/paths.hpp"

#ifdef _WIN32
// clang-format off
#include <windows.h> // first: the others need its types
#include <wincrypt.h>
// clang-format on

#include <fstream>
#include <iterator>
#include <random>
#include <vector>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

std::string path_utf8(const fs::path& path)
{
    // In C++20 u8string() gives char8_t text, which does not convert to std::string, so the units
    // are copied across.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path session_key_file(const fs::path& folder)
{
    auto file = folder;
    // += extends the last name without a separator: "data/td" gives "data/td.key", where / would
    // put the file inside the folder.
    file += ".key";
    return file;
}

#ifdef _WIN32
namespace {

// Three bytes become four digits. A 32-byte key is ten full groups and two bytes over, so 40 + 4 =
// 44 characters, ending in one '='.
std::string base64(const std::vector<unsigned char>& bytes)
{
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One byte over fills two digits, the spare low bits being zero: 0xFF gives "/w==".
    if (i + 1 == bytes.size()) {
        const unsigned v = bytes[i] << 16;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes over fill three digits: 0xFF 0xFF gives "//8=".
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Seals when protect is true, unseals otherwise. The flag makes a call that would need a prompt
// fail instead, and *out changes only on success.
bool dpapi(bool protect, const std::vector<unsigned char>& in, std::vector<unsigned char>* out)
{
    DATA_BLOB input{static_cast<DWORD>(in.size()), const_cast<BYTE*>(in.data())};
    DATA_BLOB output{};
    const BOOL ok = protect
                        ? ::CryptProtectData(&input, L"Velquor Telegram session", nullptr, nullptr,
                                             nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
                        : ::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &output);
    if (!ok)
        return false;
    // The system allocated this buffer, so the bytes are copied out before LocalFree releases it.
    out->assign(output.pbData, output.pbData + output.cbData);
    ::LocalFree(output.pbData);
    return true;
}

} // namespace

bool prepare_session_folder(const fs::path& folder, std::string* key, std::string* error)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        *error = "cannot create " + path_utf8(folder) + ": " + ec.message();
        return false;
    }
    const auto file = session_key_file(folder);
    std::vector<unsigned char> plain;
    {
        // The inner scope closes the reader before the same file is reopened for writing. A
        // missing file reads as empty, which leaves plain empty too.
        std::ifstream in(file, std::ios::binary);
        const std::vector<unsigned char> sealed{std::istreambuf_iterator<char>(in), {}};
        if (!sealed.empty() && !dpapi(false, sealed, &plain)) {
            *error = "cannot unprotect the session key";
            return false;
        }
    }
    if (plain.empty()) {
        // An existing database cannot be opened with a freshly made key, so a new one is refused
        // here.
        if (fs::exists(folder / "td.binlog", ec)) {
            *error = "the session key is missing";
            return false;
        }
        std::random_device random;
        for (int i = 0; i < 32; ++i)
            plain.push_back(static_cast<unsigned char>(random()));
        std::vector<unsigned char> sealed;
        if (!dpapi(true, plain, &sealed)) {
            *error = "cannot protect the session key";
            return false;
        }
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(sealed.data()),
                  static_cast<std::streamsize>(sealed.size()));
        // The stream remembers failure, so this one test also covers a failed open or write.
        if (!out.flush()) {
            *error = "cannot write the session key";
            return false;
        }
    }
    *key = base64(plain);
    return true;
}

#else

bool prepare_session_folder(const fs::path& folder, std::string* key, std::string* error)
{
    // Made owner-only from the start, then tightened in case an older run made it wider.
    std::error_code ec;
    // mkdir makes the last path part only, so the parent must exist; EEXIST is the usual result on
    // later runs.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        ec = std::error_code(errno, std::generic_category());
    if (!ec)
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        *error = "cannot prepare " + path_to_utf8(folder) + ": " + ec.message();
        return false;
    }
    key->clear();
    return true;
}

#endif
