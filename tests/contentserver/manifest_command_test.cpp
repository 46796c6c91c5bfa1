#include <gtest/gtest.h>

#include "download/download_records.h"
#include "download/md5.h"
#include "platform/base/log.h"
#include "tests/support/temp_dir.h"
#include "tools/contentserver/content_server.h"

namespace quen::contentserver {
namespace {

TEST(ManifestCommand, PublishesEveryFileWithItsMd5AndSkipsManifests) {
  test::TempDir dir;
  test::WriteFile(dir / "pkg/b.txt", "bravo");
  test::WriteFile(dir / "pkg/art/a.png", "alpha");
  test::WriteFile(dir / "pkg/old.manifest", "{}");
  ASSERT_EQ(ManifestCommand({(dir / "pkg").string(), "--name", "skin", "--version", "2.0", "--package-url", "p/skin/"}), 0);
  auto m = download::DownloadManifestModel_quen::FromJson(test::ReadFile(dir / "pkg/project_skin.manifest"));
  EXPECT_EQ(m.version, "2.0");
  EXPECT_EQ(m.packageUrl, "p/skin/");
  ASSERT_EQ(m.assets.size(), 2u);
  EXPECT_EQ(m.assets[0]->path, "art/a.png");
  EXPECT_EQ(m.assets[0]->md5, download::Md5Hex("alpha"));
  EXPECT_EQ(m.assets[1]->path, "b.txt");
  EXPECT_FALSE(m.assets[1]->isCompleted);

  // Publishing again does not list the manifest it wrote before; --out writes elsewhere.
  ASSERT_EQ(ManifestCommand({(dir / "pkg").string(), "--name", "skin", "--version", "2.1", "--out",
                             (dir / "out.manifest").string()}),
            0);
  EXPECT_EQ(download::DownloadManifestModel_quen::FromJson(test::ReadFile(dir / "out.manifest")).assets.size(), 2u);
}

TEST(ManifestCommand, BadArgumentsFailWithoutWriting) {
  test::TempDir dir;
  test::WriteFile(dir / "pkg/a.txt", "a");
  const std::vector<std::vector<std::string>> cases = {
      {(dir / "missing").string(), "--name", "x", "--version", "1"},
      {(dir / "pkg").string(), "--name", "../x", "--version", "1"},
      {(dir / "pkg").string(), "--version", "1"},
      {(dir / "pkg").string(), "--name", "x"},
  };
  for (const auto& args : cases) EXPECT_NE(ManifestCommand(args), 0) << args[0];
  EXPECT_FALSE(std::filesystem::exists(dir / "pkg/project_x.manifest"));
}

// --out into a folder that does not exist names the folder that is missing.
TEST(ManifestCommand, AnOutputFolderThatDoesNotExistIsNamed) {
  test::TempDir dir;
  test::WriteFile(dir / "pkg/a.txt", "a");
  std::string missing = (dir / "no/such").string();
  ::testing::internal::CaptureStderr();
  int status = ManifestCommand({(dir / "pkg").string(), "--name", "x", "--version", "1", "--out", missing + "/x.manifest"});
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(said.find("no folder " + missing), std::string::npos) << said;
}

}  // namespace
}  // namespace quen::contentserver
