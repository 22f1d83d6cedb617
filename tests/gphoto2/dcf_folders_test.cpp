// The driver's folder rule, at the strings it is handed. libgphoto2 refuses relative
// paths and folders missing from its own listing before it calls the driver, but passes
// a frontend's path as written: doubled and trailing slashes reach the driver.
#include "dcf_folders.h"

#include <gphoto2/gphoto2-result.h>
#include <gtest/gtest.h>

namespace kly::gphoto2 {
namespace {

// A camera whose counter has passed into the next folders: 100KLY4Q and 102KLY4Q hold
// files, 101KLY4Q none.
const std::vector<int> kNumbers = {1, 9999, 20000, 29999};

TEST(DcfFolders, FolderStringsNameTheFoldersShownAndNothingElse) {
  const struct {
    const char* path;
    FolderKind kind;
    int number;
  } found[] = {
      {"/", FolderKind::kRoot, 0},
      {"//", FolderKind::kRoot, 0},
      {"/DCIM", FolderKind::kDcim, 0},
      {"/DCIM/", FolderKind::kDcim, 0},
      {"//DCIM", FolderKind::kDcim, 0},
      {"/DCIM/100KLY4Q", FolderKind::kNumbered, 100},
      {"/DCIM/100KLY4Q/", FolderKind::kNumbered, 100},
      {"//DCIM//100KLY4Q/", FolderKind::kNumbered, 100},
      {"/DCIM/102KLY4Q", FolderKind::kNumbered, 102},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.path);
    Folder folder{FolderKind::kDcim, 555};
    ASSERT_EQ(FindFolder(c.path, kNumbers, &folder), GP_OK);
    EXPECT_EQ(folder.kind, c.kind);
    EXPECT_EQ(folder.number, c.number);
  }
  const char* notFound[] = {
      "",
      "x",
      "DCIM/100KLY4Q",
      "/x",
      "//x",
      "/x/",
      "/x/DCIM",
      "/dcim",
      "/dcim/100kly4q",
      "/DCIM/100kly4q",
      "/DCIMX",
      "/DCIM/101KLY4Q",  // holds no files
      "/DCIM/999KLY4Q",
      "/DCIM/099KLY4Q",
      "/DCIM/1000KLY4Q",
      "/DCIM/100KLY4",
      "/DCIM/100ABCDE",
      "/DCIM/1O0KLY4Q",
      "/DCIM/100KLY4Q/x",
      "/DCIM/100KLY4Q/Pict0001.jpg",
      "/DCIM/100KLY4Q/100KLY4Q",
  };
  for (const char* path : notFound) {
    Folder folder;
    EXPECT_EQ(FindFolder(path, kNumbers, &folder), GP_ERROR_DIRECTORY_NOT_FOUND) << path;
  }
  Folder folder;
  EXPECT_EQ(FindFolder(nullptr, kNumbers, &folder), GP_ERROR_DIRECTORY_NOT_FOUND);
}

// An empty camera still shows the folder its pictures will go to.
TEST(DcfFolders, TheFirstFolderIsAlwaysShown) {
  EXPECT_EQ(ShownFolders({}), std::vector<int>{100});
  EXPECT_EQ(ShownFolders({20000, 5, 10000, 19999}), (std::vector<int>{100, 101, 102}));
  EXPECT_EQ(ShownFolders({10000}), (std::vector<int>{100, 101}));
  EXPECT_EQ(ShownFolders({25000}), (std::vector<int>{100, 102}));
  Folder folder;
  EXPECT_EQ(FindFolder("/DCIM/100KLY4Q", {}, &folder), GP_OK);
  EXPECT_EQ(FindFolder("/DCIM/101KLY4Q", {}, &folder), GP_ERROR_DIRECTORY_NOT_FOUND);
}

TEST(DcfFolders, AFileLivesOnlyInTheFolderOfItsNumber) {
  const struct {
    int number;
    const char* folder;
  } cases[] = {{1, "/DCIM/100KLY4Q"},      {9999, "/DCIM/100KLY4Q"},  {10000, "/DCIM/101KLY4Q"},
               {19999, "/DCIM/101KLY4Q"},  {20000, "/DCIM/102KLY4Q"}, {8999999, "/DCIM/999KLY4Q"},
               {9000000, "/DCIM/999KLY4Q"}};  // the last folder takes the rest
  const std::vector<int> numbers = {1, 10000, 20000, 9000000};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(FolderPath(FolderNumberFor(c.number)), c.folder);
    for (const char* path :
         {"/", "/DCIM", "/DCIM/100KLY4Q", "/DCIM/101KLY4Q", "/DCIM/102KLY4Q", "/DCIM/999KLY4Q"}) {
      Folder folder;
      ASSERT_EQ(FindFolder(path, numbers, &folder), GP_OK) << path;
      EXPECT_EQ(HoldsFile(folder, c.number), std::string(path) == c.folder) << path;
    }
  }
}

}  // namespace
}  // namespace kly::gphoto2
