// The manual's examples, run: every "$ command" of docs/klycam.md in a shell, its output
// compared with the lines the manual shows beneath it ("..." stands for any lines). Each
// example block is a session of its own, in a fresh folder that holds the source images
// the manual names and, unless the block makes its own, my.img, a copy of the sample
// camera (the manual's "Which camera"). A ```sh script of commands must succeed, the
// README's quick start (build/tools/klycam from a clone) among them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if defined(KLY_SIM_HAVE_PNG)
#include <png.h>
#endif

#include "builder/clip_builder.h"
#include "builder/rgb_image.h"
#include "klycam_run.h"

namespace kly::cli {
namespace {

namespace fs = std::filesystem;

struct Example {
  int line = 0;  // in the manual
  std::string command;
  std::vector<std::string> expected;
};

struct Block {
  std::string file;
  int line = 0;
  bool script = false;  // ```sh: commands without their output
  std::vector<Example> examples;
};

// Programs the manual shows that are not ours to run here.
bool NotOurs(const std::string& command) { return command.rfind("ffplay ", 0) == 0; }

// The example blocks of a Markdown file; with `section`, only those under that heading.
std::vector<Block> ReadManual(const std::string& path, const std::string& section = "") {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<Block> blocks;
  bool inSection = section.empty();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!section.empty() && lines[i].rfind("#", 0) == 0) inSection = lines[i] == section;
    const std::size_t indent = lines[i].find_first_not_of(' ');
    if (!inSection || indent == std::string::npos || lines[i].compare(indent, 3, "```") != 0)
      continue;
    Block block;
    block.file = fs::path(path).filename().string();
    block.line = static_cast<int>(i + 1);
    block.script = lines[i].substr(indent + 3) == "sh";
    std::vector<std::string> body;
    for (++i; i < lines.size(); ++i) {
      const std::size_t at = lines[i].find_first_not_of(' ');
      if (at != std::string::npos && lines[i].compare(at, 3, "```") == 0) break;
      body.push_back(lines[i].size() > indent ? lines[i].substr(indent) : "");
    }
    for (std::size_t k = 0; k < body.size(); ++k) {
      const std::string& l = body[k];
      const bool command = block.script ? !l.empty() && l[0] != '#' : l.rfind("$ ", 0) == 0;
      if (!command) {
        if (!block.script && !block.examples.empty()) block.examples.back().expected.push_back(l);
        continue;
      }
      Example e;
      e.line = block.line + 1 + static_cast<int>(k);
      e.command = block.script ? l : l.substr(2);
      // A line ending in a backslash goes on on the next.
      while (!e.command.empty() && e.command.back() == '\\' && k + 1 < body.size())
        e.command += "\n" + body[++k];
      block.examples.push_back(e);
    }
    if (!block.examples.empty()) blocks.push_back(block);
  }
  return blocks;
}

// "..." in the manual stands for any lines, none included.
bool Matches(const std::vector<std::string>& want, std::size_t w,
             const std::vector<std::string>& got, std::size_t g) {
  if (w == want.size()) return g == got.size();
  const std::size_t at = want[w].find_first_not_of(' ');
  if (at != std::string::npos && want[w].substr(at) == "...") {
    for (std::size_t skip = g; skip <= got.size(); ++skip)
      if (Matches(want, w + 1, got, skip)) return true;
    return false;
  }
  return g < got.size() && want[w] == got[g] && Matches(want, w + 1, got, g + 1);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `script` with /bin/sh in `folder`, klycam first on the PATH, stdout and stderr
// together as a terminal would show them. The status, or -1.
int RunShell(const std::string& script, const std::string& folder, const std::string& bin,
             const std::string& temp, std::string* output) {
  const std::string out = temp + "/shell-output";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open("/dev/null", O_RDONLY);
    if (fd < 0 || none < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(none, 0), dup2(fd, 1), dup2(fd, 2);
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
    setenv("TMPDIR", temp.c_str(), 1);
    // Each session is a user of its own, as each part of the manual reads: its first
    // camera image numbers from 1.
    setenv("XDG_STATE_HOME", (folder + "/.state").c_str(), 1);
    unsetenv("KLYCAM_REAL_TIME");
    // The user of the manual: no USB id setting, so the sample camera's note names these.
    setenv("HOME", "/home/ann", 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("KLY4QZT_USB");
    // The system's setting is an empty folder of the test's, shown as /etc.
    setenv("KLY4QZT_SYSCONFDIR", (temp + "/etc").c_str(), 1);
    // Bounded: an example that hangs (a trace that never gets its lines) fails.
    execl("/usr/bin/timeout", "timeout", "60", "/bin/sh", "-c", script.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int raw = 0;
  if (pid < 0 || waitpid(pid, &raw, 0) != pid) return -1;
  std::ifstream in(out, std::ios::binary);
  output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string etc = temp + "/etc/";
  for (std::size_t at; (at = output->find(etc)) != std::string::npos;)
    output->replace(at, etc.size(), "/etc/");
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The image files the manual's examples start from, made here from generated scenes.
void WriteSources(const std::string& folder) {
  const auto jpeg = [&](const std::string& name, int w, int h, int seed) {
    fs::create_directories(fs::path(folder + "/" + name).parent_path());
    WriteFile(folder + "/" + name, sim::EncodeClipJpeg(sim::AnimationFrame(w, h, seed, 40), 1));
  };
  const auto png = [&](const std::string& name, int w, int h, int seed) {
    fs::create_directories(fs::path(folder + "/" + name).parent_path());
#if defined(KLY_SIM_HAVE_PNG)
    const sim::RgbImage image = sim::AnimationFrame(w, h, seed, 40);
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    p.width = static_cast<png_uint_32>(w);
    p.height = static_cast<png_uint_32>(h);
    p.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&p, nullptr, &size, 0, image.rgb.data(), 0, nullptr);
    std::vector<std::uint8_t> bytes(size);
    png_image_write_to_memory(&p, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr);
    WriteFile(folder + "/" + name, bytes);
#endif
  };
  jpeg("cat.jpg", 1024, 768, 3);
  jpeg("beach.jpg", 800, 608, 5);
  png("sunset.png", 640, 480, 7);
  png("big.png", 1600, 1200, 9);
  for (int k = 0; k < 30; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "shots/f%03d.png", k);
    png(name, 320, 240, k);
    std::snprintf(name, sizeof name, "timelapse/%04d.jpg", k);
    jpeg(name, 320, 240, k);
  }
}

TEST(ManualExamples, EveryExampleOfTheManualPrintsWhatTheManualShows) {
#if !defined(KLY_SIM_HAVE_PNG)
  GTEST_SKIP() << "the manual's examples read PNG files; this build has no libpng";
#endif
  std::vector<Block> blocks = ReadManual(KLYCAM_MANUAL);
  ASSERT_FALSE(blocks.empty()) << "no examples found in " << KLYCAM_MANUAL;
  const std::string readme = fs::path(KLYCAM_MANUAL).parent_path().parent_path() / "README.md";
  const std::vector<Block> quickStart = ReadManual(readme, "## Quick start with klycam");
  // Its first block; the next one needs a camera on USB.
  ASSERT_FALSE(quickStart.empty()) << "no quick start found in " << readme;
  ASSERT_TRUE(quickStart.front().script);
  blocks.push_back(quickStart.front());
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "temp");
  fs::create_symlink(KLYCAM_PATH, dir / "bin/klycam");
  // The README runs klycam as built in a clone.
  fs::create_directories(dir / "sources/build/tools");
  fs::create_symlink(KLYCAM_PATH, dir / "sources/build/tools/klycam");
  fs::create_directories(dir / "sources");
  WriteSources(dir / "sources");
  // The raw dump that "another program" wrote, and the user's copy of the sample camera.
  ASSERT_EQ(Klycam({"mkimage", dir / "sources/memory.bin", "--raw", "--from-sample"}).status, 0);
  ASSERT_EQ(Klycam({"mkimage", dir / "my.img", "--from-sample"}).status, 0);

  const std::string marker = "@@@ example ";
  const std::string socket =
      (dir / "temp") + "/kly4qzt-" + std::to_string(geteuid()) + "/VIDezodar";
  int sessions = 0;
  for (const Block& block : blocks) {
    SCOPED_TRACE(block.file + ":" + std::to_string(block.line));
    const std::string folder = dir / ("session" + std::to_string(++sessions));
    fs::create_directories(folder);
    for (const fs::directory_entry& e : fs::directory_iterator(dir / "sources"))
      fs::create_symlink(e.path(), folder + "/" + e.path().filename().string());
    bool makesCamera = false;
    for (const Example& e : block.examples)
      makesCamera = makesCamera || e.command.find("klycam mkimage my.img") != std::string::npos;
    if (!makesCamera) fs::copy_file(dir / "my.img", folder + "/my.img");
    std::string script;
    for (std::size_t k = 0; k < block.examples.size(); ++k) {
      const Example& e = block.examples[k];
      script += "echo '" + marker + std::to_string(k) + "'\n";
      if (NotOurs(e.command)) continue;
      // A prompt answered in the manual ("[y/N] n") is answered here.
      std::string answer;
      if (!e.expected.empty()) {
        const std::size_t q = e.expected.front().rfind("[y/N] ");
        if (q != std::string::npos) answer = e.expected.front().substr(q + 6);
      }
      script += (answer.empty() ? "" : "printf '%s\\n' " + Quote(answer) + " | ") + "{ " +
                e.command + "\n}\n";
      if (block.script) script += "s=$?; [ $s -eq 0 ] || echo \"exit status $s\"\n";
      // A trace viewer sent to the background listens before the next example runs.
      if (e.command.find("klycam trace") != std::string::npos && e.command.back() == '&')
        script += "n=0; while [ ! -S " + Quote(socket) +
                  " ] && [ $n -lt 500 ]; do sleep 0.01; n=$((n+1)); done\n";
    }
    std::string output;
    const int status = RunShell(script, folder, dir / "bin", dir / "temp", &output);
    ASSERT_NE(status, -1) << output;
    // Split the output at the markers, one piece per example.
    std::vector<std::vector<std::string>> pieces;
    for (const std::string& line : Lines(output)) {
      if (line.rfind(marker, 0) == 0) {
        pieces.emplace_back();
      } else if (!pieces.empty()) {
        pieces.back().push_back(line);
      }
    }
    ASSERT_EQ(pieces.size(), block.examples.size()) << output;
    for (std::size_t k = 0; k < block.examples.size(); ++k) {
      const Example& e = block.examples[k];
      SCOPED_TRACE(block.file + ":" + std::to_string(e.line) + ": " + e.command);
      std::string got;
      for (const std::string& l : pieces[k]) got += l + "\n";
      if (block.script) {
        EXPECT_EQ(got.find("exit status"), std::string::npos) << got;
      } else if (!NotOurs(e.command)) {
        // The manual shows the note that the files come from the sample camera once, in
        // "Which camera"; elsewhere it is left out.
        const std::string note = "klycam: using the built-in sample camera: ";
        bool showsNote = false;
        for (const std::string& l : e.expected) showsNote = showsNote || l.rfind(note, 0) == 0;
        std::vector<std::string> shown;
        for (const std::string& l : pieces[k])
          if (showsNote || l.rfind(note, 0) != 0) shown.push_back(l);
        std::string want;
        for (const std::string& l : e.expected) want += l + "\n";
        EXPECT_TRUE(Matches(e.expected, 0, shown, 0)) << "the manual shows\n"
                                                      << want << "klycam printed\n"
                                                      << got;
      } else {
        EXPECT_TRUE(e.expected.empty()) << "output shown for a program not run here";
      }
    }
  }
}

}  // namespace
}  // namespace kly::cli
