// Loads the real TDLib from the npm package inside an empty network namespace: it must start,
// reach the phone-number state through our session code and close, with no route out.
#include <cstdio>
#include <future>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/console_log.hpp"
#include "support/network_namespace.hpp"
#include "support/temp_dir.hpp"
#include "telegram/telegram_service.hpp"

namespace {

using namespace std::chrono_literals;

std::filesystem::path real_library()
{
    return std::filesystem::path(VELQUOR_TDLIB_PACKAGE) / "node_modules" / "@prebuilt-tdlib" /
           "linux-x64-glibc" / "libtdjson.so";
}

LoginResult wait_for(const std::function<void(TelegramSession::Done)>& start)
{
    auto promise = std::make_shared<std::promise<LoginResult>>();
    auto future = promise->get_future();
    start([promise](const LoginResult& r) { promise->set_value(r); });
    if (future.wait_for(60s) != std::future_status::ready)
        return {LoginOutcome::Failed, StatusLine{"no answer", ""}};
    return future.get();
}

int run_inside_namespace()
{
    TempDir dir;
    std::ostringstream out;
    ConsoleLog console(out);
    TelegramServiceSettings settings;
    settings.library = real_library();
    settings.working_dir = dir.path();
    settings.api_id = "12345";
    settings.api_hash = "0123456789abcdef0123456789abcdef";
    settings.timings.request_deadline = 30s;
    settings.timings.close_deadline = 10s;
    TelegramService service(settings, console);
    CHILD_CHECK(service.available());
    auto& session = service.session();

    // The client starts, takes its parameters and waits for a phone number: a code is
    // refused there, without any network.
    const auto early = wait_for([&](auto done) { session.tg_verify_code("12345", "", done); });
    std::fprintf(stderr, "verify: %s\n", early.status ? early.status->text.c_str() : "-");
    CHILD_CHECK(early.status && early.status->text == "❌ Call to checkAuthenticationCode unexpect");
    CHILD_CHECK(std::filesystem::exists(dir / "zorq_telegram_session" / "td.binlog"));

    const auto closed = wait_for([&](auto done) { session.tg_logout_account(done); });
    CHILD_CHECK(closed.outcome == LoginOutcome::LoggedOut);
    CHILD_CHECK(!std::filesystem::exists(dir / "zorq_telegram_session"));
    return 0;
}

TEST(RealTdlib, StartsReachesThePhoneStateAndClosesWithoutNetwork)
{
    if (!std::filesystem::exists(real_library()))
        GTEST_SKIP() << "the TDLib package is not installed (scripts/bootstrap installs it)";
    const auto run = run_in_network_namespace({}, run_inside_namespace);
    if (const auto why = namespace_skip_reason(run))
        GTEST_SKIP() << *why;
    EXPECT_EQ(run, NamespaceRun::Passed);
}

} // namespace
