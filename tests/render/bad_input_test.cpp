// Bad pictures, fonts and files: a clear error naming what was wrong, no crash, no allocation
// beyond the limits, and nothing already held lost.
#include <SDL_image.h>

#include <sys/stat.h>

#include "platform/graphics/font.h"
#include "tests/support/render_support.h"

namespace quen::test {
namespace {

std::vector<uint8_t> SomePng() {
  auto t = PatternTexture(16, 8, 2);
  return t->EncodeToPNG();
}

std::vector<uint8_t> SomeJpeg(const std::filesystem::path& dir) {
  auto t = PatternTexture(16, 8, 2);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(t->pixels().data()), 16, 8, 32, 64,
                                                      SDL_PIXELFORMAT_RGBA32);
  std::string file = (dir / "p.jpg").string();
  EXPECT_EQ(IMG_SaveJPG(s, file.c_str(), 90), 0) << IMG_GetError();
  SDL_FreeSurface(s);
  return ReadBytes(file);
}

// A PNG header that declares a size, with nothing after it.
std::vector<uint8_t> PngHeaderOfSize(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  for (uint8_t v : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(v);
  return b;
}

TEST_F(RenderTest, DamagedAndOversizedPicturesAreRefusedAndTheTextureKept) {
  auto png = SomePng(), jpeg = SomeJpeg(run_dir_.path());
  ASSERT_FALSE(jpeg.empty());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* says;
  };
  std::vector<uint8_t> corrupt = png;
  for (size_t i = 40; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  const Case cases[] = {
      {"truncated PNG", std::vector<uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), "picture"},
      {"corrupt PNG", corrupt, "picture"},
      {"truncated JPEG", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40), "JPEG"},
      {"30000 × 30000 pixels", PngHeaderOfSize(30000, 30000), "30000 × 30000"},
      {"not a picture", {'h', 'e', 'l', 'l', 'o'}, "not a picture"},
      {"empty", {}, "empty"},
  };
  Texture2D texture;
  ASSERT_TRUE(texture.LoadImage(png));
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(texture.LoadImage(c.bytes, &error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(texture.width(), 16) << c.what << ": the picture already held stays";
    EXPECT_TRUE(texture.hasPixels());
  }
  EXPECT_THROW(Texture2D(30000, 30000), std::invalid_argument);
  std::string error;
  EXPECT_TRUE(Texture2D::Decode(jpeg, TextureFormat::RGBA32, &error)) << error;
}

TEST_F(RenderTest, AScreenshotIntoAFolderThatCannotBeWrittenFails) {
  MakeCanvas();
  World::Get().RunFrame();
  auto png = CaptureFramePng(3, nullptr);
  ASSERT_FALSE(png.empty());
  auto folder = run_dir_.path() / "locked";
  std::filesystem::create_directories(folder);
  std::string file = (folder / "shot.png").string();
  ASSERT_TRUE(WriteFileAtomically(file, png, nullptr));
  chmod(folder.c_str(), 0500);
  std::string error;
  if (::geteuid() != 0) {
    EXPECT_FALSE(WriteFileAtomically(file, std::vector<uint8_t>{1, 2, 3}, &error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(file), png) << "the older picture stays whole";
  }
  chmod(folder.c_str(), 0700);
  std::filesystem::create_directories(run_dir_.path() / "plain");
  std::ofstream(run_dir_.path() / "plain" / "file") << "x";
  EXPECT_FALSE(WriteFileAtomically((run_dir_.path() / "plain" / "file" / "shot.png").string(), png, &error));
  EXPECT_NE(error.find("shot.png"), std::string::npos) << error;
}

TEST_F(RenderTest, FontsThatAreNotFontsAndBMFontsWithMissingPages) {
  std::string error;
  EXPECT_EQ(Font::FromBytes({'O', 'T', 'T', 'O', 0, 9, 0, 0, 0, 0, 0, 0}, "cut.otf", &error), nullptr);
  EXPECT_NE(error.find("cut.otf"), std::string::npos) << error;
  auto dir = run_dir_.path();
  std::ofstream(dir / "two.fnt") << "info face=\"T\" size=16\ncommon lineHeight=18 base=14 scaleW=16 scaleH=8 pages=2\n"
                                    "page id=0 file=\"two_0.png\"\nchar id=65 x=0 y=0 width=8 height=8 xoffset=0 yoffset=0 xadvance=9 page=0\n";
  EXPECT_EQ(Font::FromFile(dir / "two.fnt", &error), nullptr);
  EXPECT_NE(error.find("two.fnt"), std::string::npos) << error;
  EXPECT_NE(error.find("page 1"), std::string::npos) << error;
  std::ofstream(dir / "gone.fnt") << "common lineHeight=18 base=14 pages=1\npage id=0 file=\"gone_0.png\"\n";
  EXPECT_EQ(Font::FromFile(dir / "gone.fnt", &error), nullptr);
  EXPECT_NE(error.find("gone_0.png"), std::string::npos) << error;
  std::ofstream(dir / "bad.fnt") << "common lineHeight=18 base=14 pages=1\npage id=0 file=\"../x.png\"\n";
  EXPECT_EQ(Font::FromFile(dir / "bad.fnt", &error), nullptr);
  EXPECT_NE(error.find("bad.fnt:2"), std::string::npos) << error;
}

// The null backend: sizes from the headers, no pixels, no frames.
const TypeTable& NullVideo() {
  static const TypeTable table{"null-video", {&RenderTestTypes}, {}, [] {
                                 Runtime::Current().config().Set("Engine", "Video", "null");
                                 StartBackends();
                               }};
  return table;
}

class NullVideoTest : public RunFixture {
 protected:
  NullVideoTest() : RunFixture(&NullVideo) {}
};

TEST_F(NullVideoTest, PicturesKeepTheirSizeWithoutPixelsAndNoFrameIsDrawn) {
  ASSERT_EQ(GraphicsBackend::Current().name(), "null");
  auto jpeg_size = PngHeaderOfSize(640, 480);
  std::string error;
  auto texture = Texture2D::Decode(jpeg_size, TextureFormat::RGBA32, &error);
  ASSERT_TRUE(texture) << error;
  EXPECT_EQ(texture->width(), 640);
  EXPECT_EQ(texture->height(), 480);
  EXPECT_FALSE(texture->hasPixels());
  EXPECT_FALSE(Texture2D::Decode(PngHeaderOfSize(30000, 30000), TextureFormat::RGBA32, &error));
  MakeCanvas();
  World::Get().RunFrame();
  EXPECT_FALSE(CaptureFrame(4, &error));
  EXPECT_NE(error.find("null"), std::string::npos) << error;
}

}  // namespace
}  // namespace quen::test
