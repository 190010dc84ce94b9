/*
 * Checks the alert shown when HTTPS cannot start: choosing a language from the locale, picking the
 * text, and handing both to a script runner. The tests replace that runner to record the command
 * or to fail, so no dialog appears. The last test covers the time-limited program start on its
 * own.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "common/errors.h"
#include "host/https_alert.h"
#include "host_support.h"

using namespace corvale;
using namespace corvale::testing_host;

TEST(HttpsAlert, LanguageAndTextFromTheLocale) {
  const std::string simplified = "HTTPS 启动失败。请检查证书和私钥，修正后重新启动。";
  const std::string traditional = "HTTPS 啟動失敗。請檢查憑證和私鑰，修正後重新啟動。";
  const std::string english = "HTTPS could not start. Check the certificate and private key, then restart.";
  struct Case { const char* locale; const char* language; std::string text; };
  // Anything from the dot or the at sign on is cut, underscores become hyphens and letters become
  // lower case, so zh_HK.Big5-HKSCS gives zh-hk. C, POSIX and an empty name count as en. Taiwan,
  // Hong Kong, Macau and Hant get traditional text, other Chinese simplified, and the rest
  // English.
  for (const Case& c : std::initializer_list<Case>{
         {"zh_TW.UTF-8", "zh-tw", traditional},
         {"zh_HK.Big5-HKSCS", "zh-hk", traditional},
         {"zh_MO", "zh-mo", traditional},
         {"zh-Hant", "zh-hant", traditional},
         {"zh_CN.UTF-8", "zh-cn", simplified},
         {"zh_SG.GB2312", "zh-sg", simplified},
         {"zh", "zh", simplified},
         {"en_US.UTF-8", "en-us", english},
         {"de_DE@euro", "de-de", english},
         {"C", "en", english},
         {"C.UTF-8", "en", english},
         {"POSIX", "en", english},
         {".UTF-8", "en", english},
         {"", "en", english}}) {
    SCOPED_TRACE(c.locale);
    std::string language = host::https_alert_language(c.locale);
    EXPECT_EQ(language, c.language);
    EXPECT_EQ(host::https_alert_text(language), c.text);
  }
  // A malformed name is refused with an exception and does not fall back to English.
  for (const char* bad : {"x", "zh TW", "1234", "zh_TW$"}) EXPECT_THROW(host::https_alert_language(bad), ValueError) << bad;
}

TEST(HttpsAlert, LocaleNameFollowsTheUsualOrder) {
  // LC_ALL comes first, then LC_CTYPE, then LANG.
  ScopedEnv all("LC_ALL", nullptr), ctype("LC_CTYPE", "zh_TW.UTF-8"), lang("LANG", "en_US.UTF-8");
  EXPECT_EQ(host::https_alert_locale_name(), "zh_TW.UTF-8");
  {
    ScopedEnv override_all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(host::https_alert_locale_name(), "de_DE.UTF-8");
  }
  // An empty value counts as not set, so the lookup moves on to LANG.
  ScopedEnv no_ctype("LC_CTYPE", "");
  EXPECT_EQ(host::https_alert_locale_name(), "en_US.UTF-8");
}

class HttpsAlertRunner : public ::testing::Test {
 protected:
  // The replacement runners refer to local variables of a test, so they must not outlive it; an
  // empty function removes them.
  void TearDown() override { host::set_https_alert_runner_for_tests({}); }
};

TEST_F(HttpsAlertRunner, MessageReachesTheScriptAsAnArgument) {
  ScopedEnv all("LC_ALL", "zh_CN.UTF-8");
  std::vector<std::vector<std::string>> runs;
  host::set_https_alert_runner_for_tests([&](const std::vector<std::string>& command) { runs.push_back(command); });
  // Quotes, a backslash and a line break would change the script if the message were pasted into
  // it. As a separate argument it arrives unaltered.
  const std::string error = "Certificate \"server.pem\" in C:\\certs\nis not valid";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  host::_show_https_startup_error(error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // An assertion that ends the test, because the next check reads the first element.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{
                         "/usr/bin/osascript", "-e",
                         "on run argv\ndisplay alert (item 1 of argv) message (item 2 of argv) as critical buttons "
                         "{\"OK\"} default button 1 giving up after 55\nend run",
                         "CorvaleDock · HTTPS", "HTTPS 启动失败。请检查证书和私钥，修正后重新启动。\n\n" + error}));
}

TEST_F(HttpsAlertRunner, FailuresEndTheAttemptSilently) {
  int runs = 0;
  host::set_https_alert_runner_for_tests([&](const std::vector<std::string>&) { ++runs; });
  {
    ScopedEnv all("LC_ALL", "not a locale");
    host::_show_https_startup_error("x");
  }
  EXPECT_EQ(runs, 0);  // an unreadable locale shows nothing
  // Stands for a script program that is not installed; the exception must not reach the caller.
  host::set_https_alert_runner_for_tests([](const std::vector<std::string>&) { throw std::system_error(ENOENT, std::generic_category()); });
  EXPECT_NO_THROW(host::_show_https_startup_error("x"));
#ifndef __APPLE__
  // Without a script runner of the system's own, the platform seam does nothing and returns at once.
  host::set_https_alert_runner_for_tests({});
  auto started = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(host::_show_https_startup_error("x"));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.0);
#endif
}

TEST(RunWithTimeLimit, WaitsForTheProgramAndStopsItAtTheLimit) {
  TempDir dir;
  auto marker = dir.path() / "ran";
  // Exit status 3 raises nothing. The marker proves that the call waited for the script to get
  // that far.
  host::run_with_time_limit({"/bin/sh", "-c", "echo shown; touch '" + marker.string() + "'; exit 3"}, 5.0);
  EXPECT_TRUE(std::filesystem::exists(marker));
  auto started = std::chrono::steady_clock::now();
  // The program would need 5 seconds, so returning in under 2 shows that the limit ended the wait.
  host::run_with_time_limit({"/bin/sh", "-c", "sleep 5"}, 0.3);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(elapsed, 0.3);
  EXPECT_LT(elapsed, 2.0);
  // A program that cannot be started is reported by exception, unlike one that ends badly or runs
  // too long.
  EXPECT_THROW(host::run_with_time_limit({"/usr/bin/osascript-missing"}, 1.0), std::system_error);
}
