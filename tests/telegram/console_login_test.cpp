#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "telegram/console_login.hpp"
#include "telegram/stand_in.hpp"

namespace {

using nlohmann::json;

class ConsoleLoginTest : public testing::Test
{
protected:
    int run(const json& account, const std::string& typed)
    {
        stand_in.reset({{"account", account}});
        fixture.start();
        std::istringstream in(typed);
        return telegram_console_login(*fixture.service, in, out,
                                      [&](std::istream& i, std::ostream&) {
                                          std::string line;
                                          std::getline(i, line);
                                          secrets_read.push_back(line);
                                          return line;
                                      });
    }

    StandIn stand_in;
    TempDir dir;
    TelegramFixture fixture{dir.path()};
    std::ostringstream out;
    std::vector<std::string> secrets_read;
};

TEST_F(ConsoleLoginTest, AsksForPhoneCodeAndHiddenPasswordThenStoresTheSession)
{
    const int code = run(test_account("s3cret"), "+15550001111\n11111\n24680\ns3cret\n");
    EXPECT_EQ(code, 0) << out.str();
    EXPECT_EQ(secrets_read, std::vector<std::string>{"s3cret"}); // only through the hidden reader
    const auto text = out.str();
    EXPECT_NE(text.find("❌ Wrong OTP code!"), std::string::npos);
    EXPECT_NE(text.find("Two-step password: "), std::string::npos);
    EXPECT_NE(text.find("🟢 Connected  •  @annlee"), std::string::npos);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "zorq_telegram_session" / "td.binlog"));
    EXPECT_EQ(fixture.service->config().phone(), "+15550001111");

    // Next time the stored session is enough.
    fixture.service.reset();
    out.str("");
    EXPECT_EQ(run(test_account("s3cret"), ""), 0);
    EXPECT_NE(out.str().find("Already logged in"), std::string::npos);
}

TEST_F(ConsoleLoginTest, FailsOnARefusedPhoneOrAnUnavailableLibrary)
{
    stand_in.reset({{"phone_error", {{"code", 400}, {"message", "PHONE_NUMBER_INVALID"}}}});
    fixture.start();
    std::istringstream in("12\n");
    std::ostringstream refused;
    EXPECT_EQ(telegram_console_login(*fixture.service, in, refused), 1);
    EXPECT_NE(refused.str().find("❌ Invalid phone!"), std::string::npos);

    TempDir other;
    TelegramFixture none(other.path());
    none.settings.library.reset();
    none.start();
    std::ostringstream missing;
    EXPECT_EQ(telegram_console_login(*none.service, in, missing), 1);
    EXPECT_NE(missing.str().find("not available"), std::string::npos);
}

} // namespace
