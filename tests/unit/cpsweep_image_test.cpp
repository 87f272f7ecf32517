// The bootable image and the recording: the runner's records carry a case and its
// outcome without loss, the disk is laid out as the runner reads it, and a recording
// is judged as the sweep judges.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "cpsweep/image.hpp"
#include "cpsweep/recording.hpp"
#include "cpsweep/unit.hpp"

namespace qvr::sweep {
namespace {

std::string scratch(const char* name) {
  return std::string(::testing::TempDir()) + "cpsweep_image_" + std::to_string(getpid()) + "_" + name;
}

bool same_case(const Case& x, const Case& y) {
  return encode_case(x) == encode_case(y) && x.op == y.op && x.i == y.i;
}

TEST(CpsweepImage, TheCasesAreMadeAgainAndMustMatch) {
  // A selection of forms: read back, the same cases in the same order.
  const std::vector<Op> ops = {Op::fsub_to, Op::fld_m80, Op::fcmovb, Op::fbstp};
  const std::vector<Case> cases = sweep_cases(9, 3000, ops);
  const std::string path = scratch("only.img");
  ImageWritten w;
  std::string error;
  ASSERT_TRUE(write_image(path, cases, 9, 3000, w, error)) << error;
  Recording rec;
  ASSERT_TRUE(read_recording(path, rec, error)) << error;
  ASSERT_EQ(cases.size(), rec.cases.size());
  for (size_t k = 0; k < cases.size(); ++k) ASSERT_TRUE(same_case(cases[k], rec.cases[k])) << k;
  // A case that is not the one the seed makes (another version wrote it) is refused.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(6 * 512 + 100 * case_record_size + 60));  // in case 101's registers
    f.put('\x55');
  }
  EXPECT_FALSE(read_recording(path, rec, error));
  EXPECT_NE(std::string::npos, error.find("made by another version of cpsweep: case 101 differs")) << error;
  std::remove(path.c_str());
}

TEST(CpsweepImage, EveryFormAndRegisterHasItsOwnBytes) {
  std::set<std::array<uint8_t, 4>> seen;
  for (int k = 0; k < op_count; ++k) {
    const Op op = op_at(k);
    for (int i = 0; i < (info(op).encoding == Encoding::sti ? 8 : 1); ++i) {
      const auto bytes = instruction_bytes(op, i);
      EXPECT_TRUE(seen.insert(bytes).second) << info(op).name << " st(" << i << ")";
      // Read back from a case record: the same form and register.
      Case c;
      c.op = op;
      c.i = static_cast<uint8_t>(i);
      Op back;
      int st;
      ASSERT_TRUE(record_form(encode_case(c).data(), back, st)) << info(op).name;
      EXPECT_EQ(op, back);
      EXPECT_EQ(i, st);
    }
  }
  // A few by hand: st(i) in the second byte, memory forms a 16-bit displacement.
  EXPECT_EQ((std::array<uint8_t, 4>{0xD8, 0xF1, 0x90, 0x90}), instruction_bytes(Op::fdiv, 1));
  EXPECT_EQ((std::array<uint8_t, 4>{0xDB, 0xF3, 0x90, 0x90}), instruction_bytes(Op::fcomi, 3));
  EXPECT_EQ(0xDD, instruction_bytes(Op::fisttp_m64)[0]);
  EXPECT_EQ(0x0E, instruction_bytes(Op::fisttp_m64)[1]);  // /1, [disp16]
  EXPECT_EQ(0xDF, instruction_bytes(Op::fbld)[0]);
  EXPECT_EQ(0x26, instruction_bytes(Op::fbld)[1]);  // /4, [disp16]
}

TEST(CpsweepImage, StateImagesAndUnmaskedExceptionsStayWithLinux) {
  Case c;
  c.op = Op::fadd;
  EXPECT_FALSE(left_to_linux(c));
  c.unmasked = sw::ze;
  EXPECT_TRUE(left_to_linux(c));
  for (Op op : {Op::fnsave, Op::frstor, Op::fldenv, Op::fnstenv, Op::fxsave, Op::fxrstor}) {
    c = Case{};
    c.op = op;
    EXPECT_TRUE(left_to_linux(c)) << info(op).name;
  }
}

TEST(CpsweepImage, OutcomesSurviveTheirRecord) {
  X87Unit unit;
  for (const Case& c : sweep_cases(3, 3000, {})) {
    if (left_to_linux(c)) continue;  // a state image's bytes are not in the record
    const Outcome o = unit.run(c);
    const auto record = encode_outcome(o);
    CaseStatus status;
    const Outcome back = decode_outcome(c.op, record.data(), status);
    EXPECT_EQ(CaseStatus::ran, status);
    ASSERT_TRUE(back == o) << info(c.op).name;
  }
}

TEST(CpsweepImage, TheStateIsTheImageFrstorReads) {
  Case c = sweep_cases(2, 200, {Op::fadd}).back();
  c.top = 5;
  c.empty = 0x0F;
  c.eflags = eflag::zf | eflag::of;
  c.status = sw::c3 | sw::pe;
  const auto r = encode_case(c);
  const uint8_t* state = r.data() + 32;
  const Stack s = stack_before(c);
  EXPECT_EQ(control_word(c), state[0] | state[1] << 8);
  EXPECT_EQ(5 << sw::top_shift | sw::c3 | sw::pe, state[2] | state[3] << 8);
  EXPECT_EQ(tag_word(s.regs, s.empty), state[4] | state[5] << 8);
  EXPECT_TRUE(X87Value::from_bytes(state + 14) == c.a);       // st(0) first
  EXPECT_TRUE(X87Value::from_bytes(state + 14 + 10 * c.i) == c.b);  // and st(i)
  EXPECT_EQ(0x0202 | eflag::zf | eflag::of, r[6] | r[7] << 8);  // FLAGS as POPF loads them
}

TEST(CpsweepImage, OnlyTheArithmeticFlagsAreKept) {
  uint8_t record[outcome_record_size] = {};
  record[0] = 1;
  record[2] = 0xD7;  // PUSHF's low byte: SF ZF AF PF CF and bit 1
  record[3] = 0x7A;  // OF, IF, IOPL and NT
  CaseStatus status;
  EXPECT_EQ(eflag::arithmetic, decode_outcome(Op::fcomi, record, status).eflags);
  EXPECT_EQ(CaseStatus::ran, status);
}

TEST(CpsweepImage, DefaultImageFillsAFloppy) {
  const uint64_t requested = floppy_cases({});
  const std::vector<Case> cases = sweep_cases(1, requested, {});
  EXPECT_LE(cases.size(), floppy_capacity());
  EXPECT_GT(cases.size(), floppy_capacity() - 64);  // within the last batch
  const std::string path = scratch("floppy.img");
  ImageWritten w;
  std::string error;
  ASSERT_TRUE(write_image(path, cases, 1, requested, w, error)) << error;
  EXPECT_TRUE(w.floppy);
  EXPECT_EQ(1474560u, w.bytes);
  Recording rec;
  ASSERT_TRUE(read_recording(path, rec, error)) << error;
  EXPECT_TRUE(rec.boot_image);
  EXPECT_EQ(RunState::never_run, rec.state);
  EXPECT_EQ(0u, rec.batches_done);
  EXPECT_EQ(1u, rec.seed);
  EXPECT_EQ(requested, rec.requested);
  ASSERT_EQ(cases.size(), rec.cases.size());
  for (size_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(same_case(cases[i], rec.cases[i]));
  for (CaseStatus s : rec.status) ASSERT_EQ(CaseStatus::not_run, s);
  std::remove(path.c_str());
}

TEST(CpsweepImage, MoreThanAFloppyMakesAHardDisk) {
  const std::vector<Case> cases = sweep_cases(1, floppy_capacity() + 100, {});
  ASSERT_GT(cases.size(), floppy_capacity());
  const std::string path = scratch("hd.img");
  ImageWritten w;
  std::string error;
  ASSERT_TRUE(write_image(path, cases, 1, floppy_capacity() + 100, w, error)) << error;
  EXPECT_FALSE(w.floppy);
  EXPECT_EQ(16u, w.heads);
  EXPECT_EQ(63u, w.sectors);
  EXPECT_EQ(uint64_t{w.cylinders} * 16 * 63 * 512, w.bytes);
  // Room for every case and outcome, in no more cylinders than needed.
  EXPECT_GE(w.bytes, cases.size() * (case_record_size + outcome_record_size));
  EXPECT_LT(w.bytes - 16 * 63 * 512, cases.size() * (case_record_size + outcome_record_size) + 16 * 512);
  Recording rec;
  ASSERT_TRUE(read_recording(path, rec, error)) << error;
  EXPECT_EQ(cases.size(), rec.cases.size());
  std::remove(path.c_str());
}

TEST(CpsweepImage, ThisUnitRecordedAgreesWhenJudged) {
  const std::vector<Case> cases = sweep_cases(5, 6000, {});
  std::vector<Outcome> outcomes(cases.size());
  X87Unit unit;
  for (size_t k = 0; k < cases.size(); ++k)
    if (!left_to_linux(cases[k])) outcomes[k] = unit.run(cases[k]);
  const std::string path = scratch("x87.rec");
  std::string error;
  ASSERT_TRUE(write_recording(path, cases, outcomes, std::vector<int>(cases.size()), 5, 6000, "x87", error)) << error;
  Recording rec;
  ASSERT_TRUE(read_recording(path, rec, error)) << error;
  std::remove(path.c_str());
  EXPECT_FALSE(rec.boot_image);
  EXPECT_EQ("x87", rec.recorder);
  EXPECT_EQ(RunState::done, rec.state);
  EXPECT_EQ(this_processor().vendor, rec.processor.vendor);
  const JudgedRecording j = judge_recording(rec, 20);
  const uint64_t skipped = j.skipped_cases();
  EXPECT_GT(skipped, 0u);  // the state images
  EXPECT_EQ(cases.size(), j.result.cases + skipped);
  EXPECT_FALSE(j.result.departed());
  EXPECT_EQ(0u, j.not_run);
}

TEST(CpsweepImage, JudgingCountsRefusedSkippedAndUnrunCases) {
  Recording rec;
  for (const Case& c : sweep_cases(1, 2000, {Op::fadd, Op::fcomi, Op::fisttp_m16}))
    if (!left_to_linux(c)) rec.cases.push_back(c);  // those with an unmasked exception
  X87Unit unit;
  for (const Case& c : rec.cases) rec.outcomes.push_back(unit.run(c));
  rec.status.assign(rec.cases.size(), CaseStatus::ran);
  rec.signals.assign(rec.cases.size(), 0);
  uint64_t fcomi = 0, fisttp = 0;
  for (size_t i = 0; i < rec.cases.size(); ++i) {
    if (rec.cases[i].op == Op::fcomi) rec.status[i] = ++fcomi % 2 ? CaseStatus::invalid_opcode : CaseStatus::ran;
    if (rec.cases[i].op == Op::fisttp_m16) {
      rec.status[i] = CaseStatus::no_sse3;
      ++fisttp;
    }
  }
  rec.status[0] = CaseStatus::not_run;  // an FADD case
  const JudgedRecording j = judge_recording(rec, 20);
  EXPECT_EQ(1u, j.not_run);
  EXPECT_EQ(fisttp, j.skipped[static_cast<int>(Op::fisttp_m16)][1]);  // no SSE3
  EXPECT_EQ(fisttp, j.skipped_cases());
  EXPECT_EQ((fcomi + 1) / 2, j.invalid_opcode[static_cast<int>(Op::fcomi)]);
  // The skipped form is not in the table; a refused case departs.
  EXPECT_EQ((std::vector<Op>{Op::fadd, Op::fcomi}), j.result.ops);
  const OpTally& t = j.result.tallies[static_cast<int>(Op::fcomi)];
  EXPECT_EQ(fcomi, t.cases);
  EXPECT_EQ(fcomi / 2, t.agreeing);
  EXPECT_TRUE(j.result.departed());
  EXPECT_EQ(rec.cases.size() - 1 - fisttp, j.result.cases);
}

TEST(CpsweepImage, OtherFilesAreRefusedWithAReason) {
  const std::string path = scratch("other");
  std::string error;
  Recording rec;
  EXPECT_FALSE(read_recording(path, rec, error));  // not there
  EXPECT_NE(std::string::npos, error.find("cannot read")) << error;
  {
    std::ofstream(path, std::ios::binary) << std::string(2048, 'x');
  }
  EXPECT_FALSE(read_recording(path, rec, error));
  EXPECT_NE(std::string::npos, error.find("not a cpsweep image or recording")) << error;
  // A recording cut short.
  const std::vector<Case> cases = sweep_cases(1, 500, {});
  ASSERT_TRUE(write_recording(path, cases, std::vector<Outcome>(cases.size()), std::vector<int>(cases.size()), 1, 500,
                              "x87", error))
      << error;
  ASSERT_EQ(0, truncate(path.c_str(), 4096));
  EXPECT_FALSE(read_recording(path, rec, error));
  EXPECT_NE(std::string::npos, error.find("cut short")) << error;
  std::remove(path.c_str());
}

// The names in a folder, "." and ".." aside.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  closedir(d);
  return names;
}

std::string captured(std::FILE* f) {
  std::string text(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  return text;
}

TEST(CpsweepImage, OnlyARegularFileIsReplaced) {
  char folder_template[] = "/tmp/cpsweep_out_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder_template));
  const std::string folder = folder_template;
  const std::vector<Case> cases = sweep_cases(1, 300, {});
  std::ofstream(folder + "/target") << "an image";
  struct Kind {
    const char* name;
    const char* said;  // in the message
    mode_t type;
    bool (*make)(const std::string& path, const std::string& folder);
  };
  const Kind kinds[] = {
      {"fifo", "a FIFO", S_IFIFO, [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"link", "a symbolic link", S_IFLNK,
       [](const std::string& p, const std::string& f) { return symlink((f + "/target").c_str(), p.c_str()) == 0; }},
      {"dangling", "a symbolic link", S_IFLNK,
       [](const std::string& p, const std::string& f) { return symlink((f + "/nothing").c_str(), p.c_str()) == 0; }},
      {"folder", "a directory", S_IFDIR, [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0700) == 0; }},
      // A null device of its own (character device 1, 3), where mknod is allowed.
      {"device", "copy it to the device with dd", S_IFCHR,
       [](const std::string& p, const std::string&) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"socket", "a socket", S_IFSOCK,
       [](const std::string& p, const std::string&) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
         const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
         if (fd >= 0) close(fd);
         return ok;
       }},
  };
  for (const Kind& k : kinds) {
    const std::string path = folder + "/" + k.name;
    if (!k.make(path, folder)) {
      std::printf("(no %s here: %s)\n", k.name, std::strerror(errno));
      continue;
    }
    const std::set<std::string> before = entries(folder);
    std::string error;
    ImageWritten w;
    EXPECT_FALSE(write_image(path, cases, 1, 300, w, error)) << k.name;
    EXPECT_NE(std::string::npos, error.find(path)) << error;
    EXPECT_NE(std::string::npos, error.find(k.said)) << error;
    EXPECT_FALSE(write_recording(path, cases, std::vector<Outcome>(cases.size()), std::vector<int>(cases.size()), 1,
                                 300, "x87", error))
        << k.name;
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st)) << k.name;
    EXPECT_EQ(k.type, st.st_mode & S_IFMT) << k.name << ": replaced";
    EXPECT_EQ(before, entries(folder)) << k.name << ": a file left behind";
  }
  std::string target;
  std::getline(std::ifstream(folder + "/target"), target);
  EXPECT_EQ("an image", target);  // the link's file untouched

  // A name ending in "/" is refused before anything is made.
  const std::set<std::string> before = entries(folder);
  std::string error;
  ImageWritten w;
  for (const std::string& path : {folder + "/folder/", folder + "/new/"}) {
    EXPECT_FALSE(write_image(path, cases, 1, 300, w, error)) << path;
    EXPECT_NE(std::string::npos, error.find("is a directory")) << error;
  }
  EXPECT_EQ(before, entries(folder));
  EXPECT_TRUE(entries(folder + "/folder").empty());

  // A regular file is replaced whole, with the mode a new file gets (0666 less the
  // umask), and nothing else is left in the folder.
  const mode_t mask = umask(027);
  const std::string path = folder + "/target";
  EXPECT_TRUE(write_image(path, cases, 1, 300, w, error)) << error;
  umask(mask);
  struct stat st;
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(1474560, st.st_size);
  EXPECT_EQ(before, entries(folder));
  EXPECT_EQ(0, std::system(("rm -rf " + folder).c_str()));
}

TEST(CpsweepImage, TooManyCasesAreRefusedBeforeAnyIsMade) {
  const std::string path = scratch("huge.rec");
  for (const char* mode : {"--record", "--image"}) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const auto status = recording_command({mode, path, "--cases", "99999999999999"}, out, err);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(2, *status) << mode;
    const std::string said = captured(err);
    EXPECT_NE(std::string::npos, said.find("holds at most " + std::to_string(hard_disk_capacity()))) << said;
    EXPECT_EQ(std::string::npos, said.find("memory")) << said;
    EXPECT_NE(0, access(path.c_str(), F_OK)) << mode;
    std::fclose(out);
    std::fclose(err);
  }
}

TEST(CpsweepImage, ARecordingSaysWhyItLeavesCasesOut) {
  const std::string path = scratch("state.rec");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_EQ(0, recording_command({"--record", path, "--only", "FADD,FNSAVE", "--cases", "200"}, out, err).value_or(-1))
      << captured(err);
  std::rewind(out);
  ASSERT_EQ(0, recording_command({"--judge", path}, out, err).value_or(-1)) << captured(err);
  const std::string report = captured(out);
  std::remove(path.c_str());
  EXPECT_NE(std::string::npos, report.find("FNSAVE")) << report;
  EXPECT_NE(std::string::npos, report.find("not recorded: an unmasked exception, or a state image")) << report;
  EXPECT_EQ(std::string::npos, report.find("real mode")) << report;
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace qvr::sweep
