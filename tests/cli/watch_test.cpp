// imgconv --watch as a service runs it: bursts of files, slow copies, a stop and a restart.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/cli/clitest.h"

using namespace clitest;

namespace {

// source -> statuses of its JSON records, in order.
std::map<std::string, std::vector<std::string>> Statuses(const std::string& jsonLog) {
  // Each line is searched as plain text: field() finds "name":" and returns the text up to the
  // next quote, or an empty string when the key is absent. Sources are keyed by the name after the
  // last slash, so the a, b, c, d and slow files all need distinct names, as they have.
  std::map<std::string, std::vector<std::string>> m;
  std::istringstream in(jsonLog);
  for (std::string line; std::getline(in, line);) {
    const auto field = [&](const std::string& name) {
      const size_t at = line.find("\"" + name + "\":\"");
      if (at == std::string::npos) return std::string();
      const size_t start = at + name.size() + 4;
      return line.substr(start, line.find('"', start) - start);
    };
    const std::string source = field("source");
    // Lines without a source field, such as summaries, are left out of the map.
    if (!source.empty()) m[source.substr(source.rfind('/') + 1)].push_back(field("status"));
  }
  return m;
}

}  // namespace

// 1 000 files in bursts, some copied slowly: each converted once and whole. Stopped with SIGTERM
// (status 0, as a service stops), files added meanwhile, started again: only those are converted.
TEST(ImgconvWatch, BurstsSlowCopiesStopAndRestart) {
  Sandbox box;
  // seed.ppm is an 8 x 6 PPM with 8 * 6 * 3 = 144 random bytes. slow() pauses 0.6 s between its
  // four writes, longer than --watch-settle 300, so a file may look settled while still partial.
  // Counts: 400 + 300 + 195 + 3 slow = 898 before the stop, then 102 more make 1000.
  const std::string script = R"SH(
set -e
mkdir -p in out cli
printf 'P6\n8 6\n255\n' > seed.ppm; head -c 144 /dev/urandom >> seed.ppm
slow() {  # a 64 x 64 picture written in four parts, the writer pausing longer than the settling time
  python3 - "$1" <<'PY'
import sys, time, random
data = b'P6\n64 64\n255\n' + bytes(random.randrange(256) for _ in range(64 * 64 * 3))
with open(sys.argv[1], 'wb') as f:
    for i in range(4):
        f.write(data[i * len(data) // 4:(i + 1) * len(data) // 4]); f.flush(); time.sleep(0.6)
PY
}
wait_for() {  # until out/ holds $1 files
  for _ in $(seq 1 600); do [ "$(ls out | wc -l)" -ge "$1" ] && return 0; sleep 0.1; done
  echo "only $(ls out | wc -l) of $1 outputs" >&2; return 1
}
$IMGCONV --watch in --out out --to png --watch-settle 300 --log-format json > log1.json 2> err1.txt & pid=$!
sleep 1
for i in $(seq 1 400); do cp seed.ppm in/a$i.ppm; done
slow in/slow1.ppm & s1=$!; slow in/slow2.ppm & s2=$!
mkdir -p in/sub/deeper
for i in $(seq 1 300); do cp seed.ppm in/sub/b$i.ppm; done
for i in $(seq 1 195); do cp seed.ppm in/sub/deeper/c$i.ppm; done
slow in/sub/slow3.ppm & s3=$!
wait $s1 $s2 $s3
wait_for 898
kill -TERM $pid; rc=0; wait $pid || rc=$?; echo $rc > rc1
# Stopped: more arrives; the restart converts those alone.
for i in $(seq 1 102); do cp seed.ppm in/d$i.ppm; done
$IMGCONV --watch in --out out --to png --watch-settle 300 --log-format json > log2.json 2> err2.txt & pid=$!
wait_for 1000
sleep 1
kill -TERM $pid; rc=0; wait $pid || rc=$?; echo $rc > rc2
for f in slow1 slow2 sub/slow3; do $IMGCONV --quiet --to png --out cli in/$f.ppm; done
)SH";
  Result r = box.Script(script);
  ASSERT_EQ(r.status, 0) << r.err << ReadBytes(box.work() / "err1.txt");
  // A SIGTERM stop must end the watcher with status 0. The script writes each wait status to rc1
  // and rc2, because the script itself runs with set -e.
  EXPECT_EQ(ReadBytes(box.work() / "rc1"), "0\n") << ReadBytes(box.work() / "err1.txt");
  EXPECT_EQ(ReadBytes(box.work() / "rc2"), "0\n") << ReadBytes(box.work() / "err2.txt");

  const auto first = Statuses(ReadBytes(box.work() / "log1.json"));
  // All 898 sources appear, and each has exactly one record, with the status written.
  EXPECT_EQ(first.size(), 898u);
  for (const auto& [source, statuses] : first) EXPECT_EQ(statuses, std::vector<std::string>{"written"}) << source;
  // The restart finds every earlier file done and converts the 102 new ones once each.
  const auto second = Statuses(ReadBytes(box.work() / "log2.json"));
  int written = 0;
  for (const auto& [source, statuses] : second) {
    ASSERT_EQ(statuses.size(), 1u) << source;
    // The new files are d1 to d102. Every older file must be reported once as skipped, not
    // converted again.
    const bool isNew = source[0] == 'd';
    EXPECT_EQ(statuses[0], isNew ? "written" : "skipped") << source;
    written += statuses[0] == "written";
  }
  EXPECT_EQ(written, 102);
  // out holds 1000 entries at its top level: files from in/sub and in/sub/deeper land there too,
  // as slow3.png below shows.
  EXPECT_EQ(std::distance(fs::directory_iterator(box.work() / "out"), fs::directory_iterator()), 1000);
  // The slow copies were read whole: their outputs are those of a conversion after the fact.
  for (const char* name : {"slow1.png", "slow2.png", "slow3.png"})
    EXPECT_EQ(ReadBytes(box.work() / "out" / name), ReadBytes(box.work() / "cli" / name)) << name;
}

TEST(ImgconvWatch, RefusesOutputsInsideTheWatchedFolder) {
  Sandbox box;
  fs::create_directories(box.work() / "in");
  // Each set of flags is refused with status 2 and a message naming --watch: an output inside the
  // watched folder, writing beside the sources, an extra input path, or a shard.
  for (const char* flags : {"--watch in --out in/out", "--watch in --same-folder", "--watch in --out o a.png",
                            "--watch in --out o --shard 0/2"}) {
    Result r = box.Run(flags);
    EXPECT_EQ(r.status, 2) << flags << "\n" << r.err;
    EXPECT_TRUE(Has(r.err, "--watch")) << r.err;
  }
  // A watched folder that does not exist fails at run time with status 1, not as a usage error.
  Result missing = box.Run("--watch nowhere --out o");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing.err, "not a folder")) << missing.err;
}

// The systemd unit of examples/ runs as written (home and program put in place): it converts what
// arrives and stops with status 0 on the service manager's stop signal.
TEST(ImgconvWatch, TheServiceExampleRuns) {
  Sandbox box;
  const std::string unit = ReadBytes(testutil::SourceDir() / "examples" / "imgconv-watch.service");
  // The "\nExecStart=" match is 11 characters, so at + 11 is where the command starts; it runs to
  // the next newline.
  const size_t at = unit.find("\nExecStart=");
  ASSERT_NE(at, std::string::npos);
  std::string command = unit.substr(at + 11, unit.find('\n', at + 1) - at - 11);
  // %h is systemd's home directory specifier; every occurrence becomes the sandbox.
  for (size_t p; (p = command.find("%h")) != std::string::npos;) command.replace(p, 2, box.work().string());
  // The first word, the program path, is replaced by the built binary, with a shorter settle time
  // added.
  command.replace(0, command.find(' '), "$IMGCONV --watch-settle 200");
  // verify runs only where systemd-analyze is installed. grep drops the messages expected outside
  // a real installation, and || true keeps the status 0 when grep removes every line.
  if (testutil::HaveTool("systemd-analyze")) {
    std::string out;
    EXPECT_EQ(testutil::Run("SYSTEMD_LOG_LEVEL=err systemd-analyze verify --man=no " +
                                Shell((testutil::SourceDir() / "examples" / "imgconv-watch.service").string()) +
                                " 2>&1 | grep -v 'is not executable\\|Failed to\\|Unit configuration has fatal' || true",
                            &out),
              0);
    EXPECT_EQ(out, "") << "systemd-analyze: " << out;
  }
  // A 2 x 2 PPM with 12 data bytes dropped into Inbox/2024 must appear as Converted/2024/x.jpg.
  // The script polls 100 times at 0.1 s, about 10 s, before sending SIGTERM.
  Result r = box.Script("mkdir -p Inbox/2024; " + command + " 2>err.txt & pid=$!; sleep 1; "
                        "printf 'P6\\n2 2\\n255\\n0123456789ab' > Inbox/2024/x.ppm; "
                        "for _ in $(seq 1 100); do [ -f Converted/2024/x.jpg ] && break; sleep 0.1; done; "
                        "kill -TERM $pid; wait $pid; echo $? > rc");
  EXPECT_EQ(ReadBytes(box.work() / "rc"), "0\n") << ReadBytes(box.work() / "err.txt");
  EXPECT_TRUE(fs::exists(box.work() / "Converted" / "2024" / "x.jpg")) << ReadBytes(box.work() / "err.txt");
}
