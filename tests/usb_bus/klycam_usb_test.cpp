// klycam on the virtual USB camera, as a user runs it: the same files as from the camera
// image directly, the camera chosen and named, and a message for each way the camera
// can be out of reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "builder/snap_hook.h"
#include "cli/klycam_run.h"
#include "emulator/camera_image_file.h"
#include "usb/virtual_usb_camera.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

// Everything in a folder: name -> bytes.
std::map<std::string, std::vector<std::uint8_t>> FolderFiles(const std::string& folder) {
  // The map orders entries by name, so two folders compare equal whatever order the directory
  // iterator yields them in. A folder that does not exist makes the iterator throw, so a test that
  // calls this also requires that the run created its output folder.
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

// Fixture for running klycam against a virtual camera. Plug must come before anything that uses
// vcam: it builds an emulator from an image, hands it to the virtual camera and exports the
// variables that lead klycam there. Tests then change the camera through vcam and judge klycam by
// its exit status, its output and the files it wrote.
class KlycamUsbTest : public ::testing::Test {
 protected:
  // The virtual camera holding the camera image `image`; klycam runs see it.
  void Plug(const std::string& image, const sim::usb::VirtualUsbCameraOptions& options = {}) {
    sim::CameraEmulator emulator;
    std::string error;
    ASSERT_TRUE(sim::LoadCameraImage(image, emulator, &error)) << error;
    emulator.pictureMaker = sim::MakeSnapHook();  // as klycam's own emulator takes pictures
    // The emulator is moved into the virtual camera, so its picture maker has to be set before
    // this line. Afterwards its state is reached through WithCamera.
    vcam = sim::usb::VirtualUsbCamera::Create(std::move(emulator), options, &error);
    ASSERT_NE(vcam, nullptr) << error;
    // These go into the test process's own environment and overwrite existing values, so a second
    // Plug in one test points later runs at the new camera. Unplug does not remove them.
    for (const auto& [name, value] : vcam->ChildEnvironment())
      setenv(name.c_str(), value.c_str(), 1);
    // The user's own setting stays out of the test.
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  }
  // A test may have called Unplug itself; the null check there makes the second call harmless.
  void TearDown() override { Unplug(); }
  void Unplug() {
    if (vcam) {
      // A device node still open after the runs are over is reported here as a failure. The check
      // needs the camera object, so it comes before the reset.
      EXPECT_EQ(vcam->WaitForOpenFiles(0), 0u);
    }
    vcam.reset();
  }
  std::string Copy(const std::string& image) {
    // The name is fixed and copy_file refuses to overwrite, so a second call in the same test
    // would throw.
    const std::string copy = work / "camera.img";
    fs::copy_file(image, copy);
    return copy;
  }
  // A run with its names kept in `state`: the camera on USB and its image are two
  // cameras, whose names agree only when each numbering starts from nothing.
  static Outcome KlycamIn(const std::string& state, const std::vector<std::string>& args) {
    RunSetup setup;
    setup.environment = {{"XDG_STATE_HOME", state}};
    return Klycam(args, setup);
  }
  std::vector<std::uint8_t> VcamMemory() {
    // The bytes are returned by value, so a test compares a snapshot and holds no reference into
    // the emulator.
    return vcam->WithCamera([](sim::CameraEmulator& c) { return c.memory().bytes(); });
  }

  // Output and image copies go in work. config stands in for the user's configuration folder and
  // stays empty unless a test writes a usb.conf into it.
  TempDir work, config;
  std::unique_ptr<sim::usb::VirtualUsbCamera> vcam;
};

TEST_F(KlycamUsbTest, GetAndThumbsGiveTheFilesTheCameraImageGives) {
  Plug(SampleCamera());
  // Each command runs twice, once on the image and once over USB, into separate folders, so the
  // image run serves as the expected result and no file list is written out here.
  for (const char* command : {"get", "thumbs"}) {
    const std::string direct = work / (std::string(command) + "-direct");
    const std::string usb = work / (std::string(command) + "-usb");
    const Outcome a = Klycam({"--camera", SampleCamera(), command, "--all", "-o", direct});
    ASSERT_EQ(a.status, 0) << a.err;
    const Outcome b = Klycam({"--usb", command, "--all", "-o", usb});
    ASSERT_EQ(b.status, 0) << b.err;
    const auto want = FolderFiles(direct);
    // Two empty folders would also compare equal, so this makes sure that the comparison below has
    // something to compare.
    EXPECT_GE(want.size(), 10u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of whole files, as
    // EXPECT_EQ would try to do.
    EXPECT_TRUE(FolderFiles(usb) == want) << command;
  }
}

TEST_F(KlycamUsbTest, SnapAndDeleteChangeTheCameraAsTheyChangeTheImage) {
  // snap and delete write to the image they are given, so they work on a copy. Plug loads that
  // copy before the first direct run changes it, which gives both cameras the same starting bytes.
  const std::string image = Copy(SampleCamera());
  const TempDir imageState, usbState;
  Plug(image);
  // The order matters: the delete runs on cameras that already hold the new picture. Both state
  // folders outlive the loop, so number 2 is looked up in the names kept since the snap.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"snap"}, {"delete", "2", "--yes"}}) {
    std::vector<std::string> direct = {"--camera", image};
    std::vector<std::string> usb = {"--usb"};
    direct.insert(direct.end(), args.begin(), args.end());
    usb.insert(usb.end(), args.begin(), args.end());
    const Outcome a = KlycamIn(imageState.path(), direct);
    ASSERT_EQ(a.status, 0) << a.err;
    const Outcome b = KlycamIn(usbState.path(), usb);
    ASSERT_EQ(b.status, 0) << b.err;
  }
  sim::CameraEmulator changed;
  ASSERT_TRUE(sim::LoadCameraImage(image, changed));
  // The whole memory is compared, not just the listing, so a stray write anywhere in it would
  // show.
  EXPECT_TRUE(VcamMemory() == changed.memory().bytes());
  // With equal memory, the listings can still differ through the names kept in each state folder;
  // this checks that those agree too.
  const Outcome list = KlycamIn(usbState.path(), {"--usb", "list", "--json"});
  EXPECT_EQ(list.out, KlycamIn(imageState.path(), {"--camera", image, "list", "--json"}).out);
}

TEST_F(KlycamUsbTest, AConfiguredCameraIsChosenNamedAndDetected) {
  Plug(SampleCamera());
  // Neither --usb nor --camera is given, so the camera comes from the setting that Plug exported.
  // klycam then says on stderr which camera it picked and why, leaving stdout to the report.
  const Outcome info = Klycam({"info"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "klycam: using the USB camera " + vcam->idsText() + " at " + vcam->devnode() +
                          " (from the USB id setting)\n");
  EXPECT_NE(info.out.find("camera      USB " + vcam->idsText() + ", bus 001 device 002 (" +
                          vcam->devnode() + ")\n"),
            std::string::npos)
      << info.out;
  const Outcome detect = Klycam({"detect"});
  ASSERT_EQ(detect.status, 0) << detect.err;
  EXPECT_EQ(detect.out,
            "Bus 001 Device 002 (port 1-1): ID " + vcam->idsText() + " firmware 1.05\n");
}

TEST_F(KlycamUsbTest, DetectWithoutACameraFailsSayingWhetherNoneIsConfiguredOrNonePresent) {
  // A camera is plugged in although each case expects none to be found, so the failure can come
  // from the setting alone: an empty one configures nothing, while 0000:4b52 is well formed but
  // matches no device present. With --json the empty list is still printed, and the status is
  // still 1.
  Plug(SampleCamera());
  struct Case {
    std::string setting;
    std::vector<std::string> args;
    std::string out, why;
  };
  const Case cases[] = {
      {"",
       {"detect"},
       "",
       "no USB camera is configured: give its ids in KLY4QZT_USB or kly4qzt/usb.conf"},
      {"0000:4b52", {"detect"}, "", "no configured USB camera is present"},
      {"0000:4b52", {"detect", "--json"}, "[]\n", "no configured USB camera is present"},
  };
  for (const Case& c : cases) {
    RunSetup setup;
    setup.environment = {{"KLY4QZT_USB", c.setting}};
    const Outcome r = Klycam(c.args, setup);
    EXPECT_EQ(r.status, 1) << c.setting;
    EXPECT_EQ(r.out, c.out) << c.setting;
    EXPECT_EQ(r.err, "klycam: " + c.why + "\n") << c.setting;
  }
  // In none of the three runs may klycam have exchanged anything with the camera it was not
  // configured for.
  EXPECT_TRUE(vcam->RenderedTraffic().empty());
}

// A camera lost in the middle of get --all: one line, and the run ends there instead of
// failing (or waiting out a time-out for) every file that remains.
TEST_F(KlycamUsbTest, ACameraLostMidRunEndsTheRunWithOneLine) {
  Plug(SampleCamera());
  const std::size_t files = FilesOf(SampleCamera()).size();
  ASSERT_EQ(Klycam({"--usb", "list"}).status, 0);
  // The bytes moved by list measure one reading of the directory, control and bulk transfers
  // together. If they came to 20000, the unplug below would be set at 45000: room for this reading
  // and the one get makes, then 5000 bytes more.
  std::uint64_t directory = 0;
  for (const sim::usb::UsbTransfer& t : vcam->Traffic()) directory += t.actual;
  // why is a function because its text is needed after arm has run: the second case plugs the
  // camera in again, and the message must name the node it has then. The cases depend on their
  // order, since the second starts from the camera that the first left unplugged.
  struct Case {
    const char* name;
    std::function<void()> arm;
    std::function<std::string()> why;
  };
  const Case cases[] = {
      {"unplugged", [&] { vcam->UnplugAfterBytes(2 * directory + 5000); },
       [] { return std::string("the camera went away (unplugged?)"); }},
      {"not answering",
       [&] {
         // The camera has to be back on the bus before the fault is set, because the case before
         // took it away.
         std::string error;
         ASSERT_TRUE(vcam->Replug(&error)) << error;
         vcam->WithCamera(
             [](sim::CameraEmulator& c) { c.faults().FailRead(40, sim::ReadFault::kNever); });
       },
       [&] {
         return "the camera " + vcam->idsText() + " at " + vcam->devnode() +
                " is not answering (a bulk read timed out)";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arm();
    // Cleared for each case so that the check below sees this run's transfers and not a read lost
    // in the case before.
    vcam->ClearTraffic();
    const std::string out = work / (std::string("out-") + c.name);
    const Outcome r = Klycam({"--usb", "get", "--all", "-o", out});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines;
    // Collects the text before each newline: "a\nb\n" gives two lines. Counting them is what
    // proves that the remaining files did not each add a message.
    for (std::size_t at = 0, end; (end = r.err.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(r.err.substr(at, end - at));
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("klycam: file ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(": " + c.why() + "; "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" more files not tried"), std::string::npos) << lines[0];
    EXPECT_LT(FolderFiles(out).size(), files);
    // One time-out, not one a file: nothing is read from the camera once a read is lost.
    bool lost = false;
    // Several reads may be pending when the camera is lost, so more lost ones may follow the
    // first, but no completed one may. Completed, discarded, discarded passes; completed,
    // discarded, completed fails at the third. Control transfers are not judged.
    for (const sim::usb::UsbTransfer& t : vcam->Traffic()) {
      if (t.kind != sim::usb::UsbTransfer::Kind::kBulk) continue;
      const bool gone = t.status == sim::usb::UsbTransfer::Status::kDiscarded ||
                        t.status == sim::usb::UsbTransfer::Status::kGone;
      EXPECT_TRUE(gone || !lost) << "a read after the lost one: " << Render(t);
      lost = lost || gone;
    }
    // Without a lost read the loop above would pass having tested nothing.
    EXPECT_TRUE(lost);
  }
}

// Two cameras of one model: both listed with where they are plugged in, the free one used
// when the other is in use elsewhere, and either chosen by device or port for the run.
TEST_F(KlycamUsbTest, TwoCamerasOfOneModelAreListedAndEitherCanBeUsed) {
  Plug(SampleCamera());
  // The second one holds other files: the sample camera without its first file.
  const std::string other = Copy(SampleCamera());
  // Only the copy loses a file; the first camera was loaded from the sample image and keeps its
  // own. The two therefore differ in file count as well as content, which is how the cases below
  // tell which camera answered.
  ASSERT_EQ(Klycam({"--camera", other, "delete", "1", "--yes"}).status, 0);
  sim::CameraEmulator twin;
  std::string error;
  ASSERT_TRUE(sim::LoadCameraImage(other, twin, &error)) << error;
  ASSERT_TRUE(vcam->AddTwin(std::move(twin), &error)) << error;
  const std::string ids = vcam->idsText();

  const Outcome detect = Klycam({"detect"});
  EXPECT_EQ(detect.status, 0) << detect.err;
  // The positions shown here are the ones the cases below select by: device 2 on port 1-1 is the
  // first camera, device 9 on port 1-2 the twin.
  EXPECT_EQ(detect.out, "Bus 001 Device 002 (port 1-1): ID " + ids +
                            " firmware 1.05\nBus 001 Device 009 (port 1-2): ID " + ids +
                            " firmware 1.05\n");
  struct Case {
    std::vector<std::string> args;  // before the command
    bool firstInUse;
    std::string camera;  // the image whose files come
    std::string node;
  };
  // A plain --usb takes the first camera when it is free and the twin when it is not. The other
  // cases choose by bus and device (1:9), by port (1-1) and by device node.
  const Case cases[] = {
      {{"--usb"}, false, SampleCamera(), vcam->devnode()},
      {{"--usb"}, true, other, vcam->twinDevnode()},
      {{"--usb=1:9"}, false, other, vcam->twinDevnode()},
      {{"--usb=1-1"}, false, SampleCamera(), vcam->devnode()},
      {{"--usb=" + vcam->twinDevnode()}, false, other, vcam->twinDevnode()},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.firstInUse ? " (the first in use)" : ""));
    // Set in each case, false included, because the claim would otherwise carry over from the case
    // before.
    vcam->SetClaimedElsewhere(c.firstInUse);
    // A camera chosen by place is checked with info alone, by its node and file count; the full
    // downloads are left to the two plain --usb cases.
    if (c.args[0] != "--usb") {
      std::vector<std::string> info = c.args;
      info.push_back("info");
      const Outcome r = Klycam(info);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(Has(r.out, "(" + c.node + ")\n")) << r.out;
      EXPECT_TRUE(Has(r.out, "files       " + std::to_string(FilesOf(c.camera).size()) + "\n"))
          << r.out;
      continue;
    }
    // Downloads byte for byte as from the camera image itself, from each camera once.
    const std::string direct = work / ("direct" + std::to_string(run));
    const std::string usb = work / ("usb" + std::to_string(run++));
    const TempDir imageState, usbState;
    ASSERT_EQ(
        KlycamIn(imageState.path(), {"--camera", c.camera, "get", "--all", "-o", direct}).status,
        0);
    std::vector<std::string> get = c.args;
    for (const char* a : {"get", "--all", "-o"}) get.push_back(a);
    get.push_back(usb);
    const Outcome g = KlycamIn(usbState.path(), get);
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_TRUE(FolderFiles(usb) == FolderFiles(direct));
  }
}

TEST_F(KlycamUsbTest, AShortPacketSaysHowManyBytesTheCameraSent) {
  Plug(SampleCamera());
  // The run reads the directory as list does, then the picture: its first read is short.
  ASSERT_EQ(Klycam({"--usb", "list"}).status, 0);
  // If list took 12 bulk reads, the get below repeats those 12 and the fault is set on read 13,
  // the first of the picture. Control transfers are left out of the count, since the fault is
  // placed by reads.
  std::uint32_t reads = 0;
  for (const sim::usb::UsbTransfer& t : vcam->Traffic())
    reads += t.kind == sim::usb::UsbTransfer::Kind::kBulk ? 1 : 0;
  vcam->WithCamera(
      [&](sim::CameraEmulator& c) { c.faults().FailRead(reads + 1, sim::ReadFault::kShort, 100); });
  const Outcome r = Klycam({"--usb", "get", "1", "-o", work / "out"});
  EXPECT_EQ(r.status, 1);
  // The 100 in the message is the length given to the short read above. The number of bytes
  // expected is left open.
  EXPECT_TRUE(Has(
      r.err, "klycam: file 1 (Pict0001.jpg): the camera at " + vcam->devnode() + " sent 100 of "))
      << r.err;
}

TEST_F(KlycamUsbTest, UnpluggedMidClipLeavesNoFileAndSaysTheCameraWentAway) {
  Plug(SampleCamera());
  const std::vector<CameraFile> files = FilesOf(SampleCamera());
  // Zero stands for no clip found yet, so the loop keeps the first one, and the assertion after it
  // stops the test if the sample holds none.
  int clip = 0;
  for (const CameraFile& f : files)
    if (f.kind == 2 && clip == 0) clip = f.number;
  ASSERT_NE(clip, 0);
  // Each run reads the directory first: unplugged past a second reading, in the clip.
  ASSERT_EQ(Klycam({"--usb", "list"}).status, 0);
  std::uint64_t directory = 0;
  for (const sim::usb::UsbTransfer& t : vcam->Traffic()) directory += t.actual;
  vcam->UnplugAfterBytes(2 * directory + 5000);
  const std::string out = work / "out";
  const Outcome r = Klycam({"--usb", "get", std::to_string(clip), "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the camera went away"), std::string::npos) << r.err;
  // Either result is accepted: no output folder at all, or an empty one. exists has to be asked
  // first, because is_empty throws for a path that is not there.
  EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << "a partial file was left";
}

TEST_F(KlycamUsbTest, ACameraInUseByAnotherProgramIsNamedSo) {
  Plug(SampleCamera());
  // With one camera on the bus there is no free one to fall back on, so a plain --usb has to
  // report the claim instead of moving to another camera.
  vcam->SetClaimedElsewhere(true);
  const Outcome r = Klycam({"--usb", "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "klycam: cannot open the camera: the camera " + vcam->idsText() + " at " +
                       vcam->devnode() + " is in use by another program\n");
}

TEST_F(KlycamUsbTest, ADeviceTheUserMayNotOpenNamesItsNodeAndTheUdevRuleCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run klycam as another user";
  // The same camera with the node open to the user, as the udev rule makes it, works.
  for (const sim::usb::OtherUsers access :
       {sim::usb::OtherUsers::kSee, sim::usb::OtherUsers::kOpen}) {
    // The access option is taken when the camera is created, so each kind of access needs a new
    // one. The first time round nothing is plugged in and this does nothing.
    Unplug();
    sim::usb::VirtualUsbCameraOptions options;
    options.otherUsers = access;
    Plug(SampleCamera(), options);
    const Outcome r = Klycam({"--usb", "info"}, "", 65534);
    // The two passes differ in the node's access alone, so success here shows that the refusal in
    // the other pass comes from the permission and not from running as another user.
    if (access == sim::usb::OtherUsers::kOpen) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "klycam: cannot open the camera: no permission to open " + vcam->devnode() +
                         ": 'klycam udev-rule' prints a udev rule that gives access to the user "
                         "at the seat and to the group plugdev; with it installed, a user who is "
                         "not at the seat (ssh, no desktop) must be in plugdev\n");
  }
}

TEST_F(KlycamUsbTest, AMalformedSettingIsReportedByFileAndLine) {
  Plug(SampleCamera());
  // Plug exported this variable and it would name the camera; with it gone, the setting is read
  // from the file under config.
  unsetenv("KLY4QZT_USB");
  fs::create_directories(config / "kly4qzt");
  WriteFile(config / "kly4qzt/usb.conf",
            std::vector<std::uint8_t>{'#', '\n', '1', '2', '3', '4', ':', '5', '\n'});
  const Outcome r = Klycam({"info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "klycam: " + config / "kly4qzt/usb.conf" +
                       " line 2: \"1234:5\" is not a camera id: expected VVVV:PPPP, four "
                       "hexadecimal digits each\n");
  // The bad setting must stop the run without leaving the device node open.
  EXPECT_EQ(vcam->openFiles(), 0u);
}

TEST_F(KlycamUsbTest, UsbWithAnIdTakesThatCameraAlone) {
  Plug(SampleCamera());
  struct Case {
    std::string id;
    int status;
    std::string err;
  };
  // The three cases are an id that is present, a well-formed id that matches nothing, and text
  // that is no id. The last is refused as a bad id, so its message does not speak of opening a
  // camera.
  const Case cases[] = {
      {vcam->idsText(), 0, ""},
      {"0000:4b52", 1, "klycam: cannot open the camera: no configured USB camera is present\n"},
      {"4b51", 1,
       "klycam: \"4b51\" is not a camera id: expected VVVV:PPPP, four hexadecimal digits "
       "each\n"},
  };
  for (const Case& c : cases) {
    // Only the command line names the camera.
    RunSetup setup;
    setup.environment = {{"KLY4QZT_USB", ""}};
    const Outcome r = Klycam({"--usb=" + c.id, "info"}, setup);
    EXPECT_EQ(r.status, c.status) << c.id << ": " << r.err;
    // An exact match, so the successful case must write nothing to stderr; the line naming the
    // chosen camera belongs to runs that take it from the setting.
    EXPECT_EQ(r.err, c.err) << c.id;
    if (c.status == 0) {
      EXPECT_NE(r.out.find("camera      USB " + vcam->idsText()), std::string::npos) << r.out;
    }
  }
}

TEST_F(KlycamUsbTest, UdevRuleIsForTheIdsGivenOrElseThoseOfTheSetting) {
  struct Case {
    std::vector<std::string> ids;  // on the command line
    std::string setting;           // KLY4QZT_USB
    int status;
    // Vendor and product of each rule, as sysfs shows them: lower-case hexadecimal.
    std::vector<std::pair<std::string, std::string>> rules;
    std::string err;
    std::string usb = "";  // klycam --usb=ID udev-rule
  };
  // Ids on the command line or in --usb replace the setting, so 5555:6666 never appears in a rule,
  // but giving both is status 2. Upper case is folded: 0A1B:01Ff becomes 0a1b and 01ff. A
  // type=class suffix is accepted in the setting and refused as an argument. One bad entry in the
  // setting suppresses the rules for the good ones too.
  const Case cases[] = {
      {{"0A1B:01Ff", "1234:abcd"}, "5555:6666", 0, {{"0a1b", "01ff"}, {"1234", "abcd"}}, ""},
      {{}, "0a1b:0102, 1234:abcd type=class", 0, {{"0a1b", "0102"}, {"1234", "abcd"}}, ""},
      {{},
       "",
       1,
       {},
       "klycam: no camera id: give VVVV:PPPP, or name the camera in the USB id setting\n"},
      {{},
       "0a1b:0102,zz",
       1,
       {},
       "klycam: KLY4QZT_USB entry 2: \"zz\" is not a camera id: expected VVVV:PPPP, four "
       "hexadecimal digits each\n"},
      {{"0a1b:0102 type=class"}, "", 2, {}, ""},
      {{}, "5555:6666", 0, {{"0a1b", "0102"}}, "", "0A1B:0102"},
      {{"1234:abcd"}, "", 2, {}, "", "0a1b:0102"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"udev-rule"};
    // --usb is an option of klycam itself, so it goes in front of the command, while the ids
    // follow it.
    if (!c.usb.empty()) args.insert(args.begin(), "--usb=" + c.usb);
    args.insert(args.end(), c.ids.begin(), c.ids.end());
    RunSetup setup;
    // This test plugs in no camera, so nothing has pointed XDG_CONFIG_HOME at the empty folder
    // yet; without it a usb.conf of the user running the tests could supply ids.
    setup.environment = {{"KLY4QZT_USB", c.setting}, {"XDG_CONFIG_HOME", config.path()}};
    const Outcome r = Klycam(args, setup);
    EXPECT_EQ(r.status, c.status) << c.setting << ": " << r.err;
    // For status 2 the text on stderr is not compared, but the check at the end of the loop still
    // requires that no rule was printed.
    if (c.status != 2) {
      EXPECT_EQ(r.err, c.err) << c.setting;
    }
    // Each id yields two lines with the same match part, one for the user at the seat and one for
    // the group, in the order the ids were given.
    std::string rules;
    for (const auto& [vendor, product] : c.rules) {
      const std::string match =
          "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"" + vendor +
          "\", ATTR{idProduct}==\"" + product + "\", ";
      rules += match +
               "ENV{ID_GPHOTO2}=\"1\", ENV{GPHOTO2_DRIVER}=\"proprietary\", TAG+=\"uaccess\"\n" +
               match + "GROUP=\"plugdev\", MODE=\"0660\"\n";
    }
    // Lines starting with # are dropped, so their wording may change freely. The rest keep their
    // newlines and must equal the expected rules byte for byte, which means that even an extra
    // blank line fails.
    std::string got;
    for (std::size_t at = 0; at < r.out.size();) {
      const std::size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at + 1);
      if (!line.starts_with("#")) got += line;
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    EXPECT_EQ(got, rules) << c.setting;
  }
}

}  // namespace
}  // namespace kly::cli
