// Image loader and GFH header walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.h"
#include "platform/test_hooks.h"
#include "vorlader/image.h"
#include "vorlader/results.h"

namespace {

// Gives each test its own folder and an image list that is released afterwards. The name lists
// hold plain pointers, so owned_ keeps the strings alive until TearDown.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir(); }
  void TearDown() override {
    release_image_list(&list_);
    for (char* n : owned_) free(n);
    RemoveTree(dir_);
  }
  // A name list of files written into the temporary folder.
  RegionImageList Names(const std::vector<std::pair<std::string, Bytes>>& files) {
    // An empty name stays an empty path, without the folder in front. A name with no bytes gets a
    // path but no file, which is how the missing-file case is made.
    RegionImageList l;
    memset(&l, 0, sizeof(l));
    for (auto& f : files) {
      std::string path = f.first.empty() ? "" : dir_ + "/" + f.first;
      if (!f.first.empty() && !f.second.empty()) WriteFile(path, f.second);
      owned_.push_back(strdup(path.c_str()));
      l.names[l.count++] = owned_.back();
    }
    return l;
  }
  std::string dir_;
  SwImageList list_ = {0, nullptr};
  std::vector<char*> owned_;
};

// One image has a type the name table knows, the other does not; an unknown type still loads and
// only gets the fallback name.
TEST_F(ImageTest, LoadsImagesWithTheirHeaderFields) {
  GfhSpec a;
  a.fileType = 260;
  a.loadAddress = 0x0801C000;
  a.size = 777;
  GfhSpec b;
  b.fileType = 4000;  // not in the table
  RegionImageList names = Names({{"a.bin", MakeGfhImage(a)}, {"b.bin", MakeGfhImage(b)}});
  PlatformLogCaptureBegin();
  ASSERT_EQ(0, load_SW_images(&list_, &names));
  auto logs = PlatformLogCaptureEnd();
  ASSERT_EQ(2u, list_.count);
  EXPECT_EQ(777u, list_.items[0].size);
  EXPECT_EQ(0x0801C000u, list_.items[0].loadAddress);
  EXPECT_EQ(260u, list_.items[0].fileType);
  EXPECT_STREQ("DSP_ROM", list_.items[0].typeName);
  EXPECT_STREQ("UNKNOW", list_.items[1].typeName);
  // The generator repeats itself for equal specs, so a second call yields the bytes that were
  // written to the file.
  EXPECT_EQ(0, memcmp(MakeGfhImage(a).data(), list_.items[0].data, 777));
  ASSERT_EQ(2u, logs.size());
  EXPECT_EQ("load_image_info(): File Type = [DSP_ROM], load address = 0x0801c000 , format = RAW\n",
            logs[0].text);
}

// Separates three results: 1 for content or a count that is refused, 5008 for a file that can't be
// read, 1002 for a name without a file part.
TEST_F(ImageTest, Faults) {
  GfhSpec ok;
  Bytes noMagic = MakeGfhImage(ok);
  noMagic[1] = 'X';
  Bytes truncated = MakeGfhImage(ok);
  // One byte short of the 56-byte first header.
  truncated.resize(55);  // magic present, file-information header cut
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    int32_t result;
  } cases[] = {
      {"no magic", {{"a", MakeGfhImage(ok)}, {"b", noMagic}}, 1},
      {"truncated header", {{"t", truncated}}, 1},
      {"missing file", {{"a", MakeGfhImage(ok)}, {"missing", {}}}, 5008},
      {"empty name", {{"", {}}}, 1002},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case may put a good image before the bad one, so the list is emptied before the next load.
    release_image_list(&list_);
    RegionImageList names = Names(c.files);
    EXPECT_EQ(c.result, load_SW_images(&list_, &names));
  }
  // A name that ends at the folder (an empty name after the base directory).
  release_image_list(&list_);
  RegionImageList dirOnly;
  memset(&dirOnly, 0, sizeof(dirOnly));
  std::string d = dir_ + "/";
  dirOnly.names[0] = d.data();
  dirOnly.count = 1;
  EXPECT_EQ(1002, load_SW_images(&list_, &dirOnly));
  release_image_list(&list_);
  RegionImageList many;
  memset(&many, 0, sizeof(many));
  // One more than the loader accepts. All the name pointers are null, so the count has to be
  // refused before a name is used, and items must stay null.
  many.count = 17;
  EXPECT_EQ(1, load_SW_images(&list_, &many));
  EXPECT_EQ(nullptr, list_.items);
}

TEST_F(ImageTest, EmptyListAndDirectory) {
  RegionImageList none;
  memset(&none, 0, sizeof(none));
  EXPECT_EQ(0, load_SW_images(&list_, &none));
  EXPECT_EQ(0u, list_.count);
  SwImage im;
  memset(&im, 0, sizeof(im));
  // A marker value, to show that a failed load does not touch the size.
  im.size = 99;
  EXPECT_EQ(5008, load_image_and_set_address(&im, (dir_ + "/nothing").c_str(), 0x70007000));
  EXPECT_EQ(99u, im.size);  // left as it was
  EXPECT_EQ(5008, load_image_and_set_address(&im, dir_.c_str(), 0x70007000));  // not a file
  WriteFile(dir_ + "/da", RandomBytes(5, 1));
  EXPECT_EQ(0, load_image_and_set_address(&im, (dir_ + "/da").c_str(), 0x70007000));
  EXPECT_EQ(5u, im.size);
  EXPECT_EQ(0x70007000u, im.loadAddress);
  release_image_buffer(&im);
  EXPECT_EQ(nullptr, im.data);
}

// Files that are not regular files are refused as unreadable, at once: a
// FIFO used to block in the open.
TEST_F(ImageTest, NotARegularFile) {
  const std::string fifo = dir_ + "/fifo.bin";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // Each of these can be named like a file but is not one: a FIFO without a writer blocks,
  // /dev/zero never ends, and a directory has no byte content.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir_}) {
    SCOPED_TRACE(path);
    // The child process turns a hang into a result of -2 after 5 seconds, so a blocked open fails
    // the test instead of stopping the whole run.
    EXPECT_EQ(5008, RunInChild(5, [&] {
                SwImage im;
                memset(&im, 0, sizeof(im));
                return load_image_and_set_address(&im, path.c_str(), 0x70007000);
              }));
    EXPECT_EQ(5008, RunInChild(5, [&] {
                RegionImageList names;
                memset(&names, 0, sizeof(names));
                std::string p = path;
                names.names[0] = p.data();
                names.count = 1;
                SwImageList list = {0, nullptr};
                int32_t r = load_SW_images(&list, &names);
                release_image_list(&list);
                return r;
              }));
  }
}

// The headers are chained by their size fields: 56 bytes, then 12, then 40. That puts type 1 at
// 56, type 0x020E at 56 + 12 = 68 and the closing header at 108.
TEST_F(ImageTest, HeaderWalk) {
  GfhSpec s;
  s.blInfo = true;
  s.cbrInfo = true;
  s.size = 200;
  Bytes b = MakeGfhImage(s);
  SwImage im = {b.data(), static_cast<uint32_t>(b.size()), 0, 0, {0}};
  uint32_t at = 0;
  ASSERT_TRUE(GfhFindHeader(&im, 1, 12, &at));
  EXPECT_EQ(56u, at);
  ASSERT_TRUE(GfhFindHeader(&im, 0x020E, 32, &at));
  EXPECT_EQ(68u, at);
  // The chain's last header has size 0: the walk stays on it and gives up.
  EXPECT_FALSE(GfhFindHeader(&im, 0x0333, 8, &at));
  // A header that would reach past the end of the data is not found.
  im.size = 68 + 20;
  // The data now ends at 88, while the header at 68 needs 32 bytes and would end at 100.
  EXPECT_FALSE(GfhFindHeader(&im, 0x020E, 32, &at));
  // A size field stepping beyond the end stops the walk.
  b[4] = 0xFF;
  // The first header now claims 65535 bytes in an image of 200, so the type 1 header found earlier
  // is out of reach.
  b[5] = 0xFF;
  im.size = static_cast<uint32_t>(b.size());
  EXPECT_FALSE(GfhFindHeader(&im, 1, 12, &at));
}

// Covers both ends of runs of types as well as 12, which follows a known type but has no name
// itself.
TEST(GfhNames, Table) {
  EXPECT_STREQ("GFH_FILE_NONE", gfh_file_type_name(0));
  EXPECT_STREQ("AP_BL", gfh_file_type_name(11));
  EXPECT_STREQ("PRIMARY_KORU", gfh_file_type_name(256));
  EXPECT_STREQ("TINY_SYS_ROM2", gfh_file_type_name(267));
  EXPECT_STREQ("JUMP_TABLE", gfh_file_type_name(386));
  EXPECT_STREQ("BOOT_CERT", gfh_file_type_name(1280));
  EXPECT_STREQ("BOOT_CERT_DUMMY_BIN", gfh_file_type_name(1281));
  EXPECT_STREQ("UNKNOW", gfh_file_type_name(12));
}

}  // namespace
