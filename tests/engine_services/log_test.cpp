// Secrets registered with the log reach no sink: neither standard error's listeners nor the daily file.
#include "platform/base/log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace quen::log {
namespace {

TEST(Log, RegisteredSecretsAreRedactedEverywhere) {
  test::TempDir dir;
  SetFileFolder(dir.path());
  AddSecret("EAAGsecretToken123");
  AddSecret("EAAGsecret");  // contained in the first: the longer one goes whole
  AddSecret("abc");         // too short to redact safely: ignored
  Capture capture;
  Info("login with EAAGsecretToken123, again EAAGsecretToken123; and EAAGsecret alone; abc stays");
  SetFileFolder({});
  const std::string expected = "login with [redacted], again [redacted]; and [redacted] alone; abc stays";
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0].text, expected);
  std::string file;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) file = test::ReadFile(e.path());
  EXPECT_NE(file.find(expected), std::string::npos);
  EXPECT_EQ(file.find("EAAGsecret"), std::string::npos);
  EXPECT_EQ(Redact("x EAAGsecretToken123 y"), "x [redacted] y");
}

}  // namespace
}  // namespace quen::log
