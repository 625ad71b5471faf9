// cdd.lst: the record layout byte for byte, loading, appending, saving,
// sorting and deleting, the failures that post 67, and files of any bytes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "measure/drive_file.h"
#include "measure/drive_records_fixture.h"

namespace {

using drivetest::Bytes;
using drivetest::DriveFileTest;
using drivetest::record_bytes;
using drivetest::records_bytes;
using drivetest::Values;

std::string name_of(const measure::DriveRecord& r) {
  return std::string(reinterpret_cast<const char*>(r.model_name),
                     static_cast<std::size_t>(measure::model_name_length(r.model_name)));
}

std::vector<std::string> loaded_names() {
  std::vector<std::string> names;
  for (int i = 0; i < measure::drive_record_count(); ++i) names.push_back(name_of(measure::drive_record(i)));
  return names;
}

measure::DriveRecord record_of(const Values& v) {
  const Bytes b = record_bytes(v);
  return measure::read_drive_record(b.data());
}

// A 32-character name (no NUL), every field's two bytes different, speeds
// above 0x8000 so a sign or byte-order slip shows.
const Values FULL{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0102, 0x8001};

TEST_F(DriveFileTest, RecordFromTheFileLayoutReadsBackFieldByField) {
  const Bytes b = record_bytes(FULL);
  const measure::DriveRecord r = measure::read_drive_record(b.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.model_name), 32), FULL.name);
  EXPECT_EQ(measure::model_name_length(r.model_name), 32);
  EXPECT_EQ(r.transfer_rate, 0x1234);
  EXPECT_EQ(r.average_seek, 0x5678);
  EXPECT_EQ(r.full_access, 0x9ABC);
  EXPECT_EQ(r.middle_access, 0xDEF0);
  EXPECT_EQ(r.third_access, 0x0102);
  for (int k = 0; k < 96; ++k) ASSERT_EQ(r.cache_speeds[k], 0x8001 + 3 * k) << k;
}

TEST_F(DriveFileTest, AppendedRecordHasTheFileLayoutByteForByte) {
  measure::DriveRecord r{};
  const std::string name = "CDR-44 x";
  std::copy(name.begin(), name.end(), r.model_name);
  r.transfer_rate = 0x1234;
  r.average_seek = 0x5678;
  r.full_access = 0x9ABC;
  r.middle_access = 0xDEF0;
  r.third_access = 0x0102;
  for (int k = 0; k < 96; ++k) r.cache_speeds[k] = static_cast<std::uint16_t>(0x8001 + 3 * k);
  ASSERT_EQ(measure::append_drive_record(r), 0);
  Values v = FULL;
  v.name = name;
  EXPECT_EQ(read_file(), record_bytes(v));
  EXPECT_EQ(platform::pending_error().load(), 0);
}

TEST_F(DriveFileTest, LoadKeepsWholeRecordsOnly) {
  struct Case {
    std::size_t length;
    int records;
  };
  // 65,536 bytes: its low 16 bits are 0, yet it holds 280 whole records.
  const Case cases[] = {{0, 0}, {1, 0}, {233, 0}, {234, 1}, {234 * 3 + 100, 3}, {234 * 280, 280},
                        {65535, 280}, {65536, 280}, {234 * 300 + 5, 280}};
  std::vector<Values> many;
  for (int i = 0; i < 300; ++i) many.push_back(Values{"drive " + std::to_string(i), static_cast<std::uint16_t>(i)});
  const Bytes all = records_bytes(many);
  for (const Case& c : cases) {
    Bytes b(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(c.length, all.size())));
    b.resize(c.length, 0x5A);
    write_file(b);
    EXPECT_EQ(measure::load_drive_file(), c.records) << c.length;
    EXPECT_EQ(measure::drive_record_count(), c.records) << c.length;
    if (c.records > 0) {
      EXPECT_EQ(buffer_record(c.records - 1), record_bytes(many[static_cast<std::size_t>(c.records - 1)]))
          << c.length;
    }
    EXPECT_EQ(platform::pending_error().load(), 0);
  }
}

TEST_F(DriveFileTest, LoadFailuresPost67AndLeaveNoRecords) {
  write_file(records_bytes({{"one"}, {"two"}}));
  ASSERT_EQ(measure::load_drive_file(), 2);

  std::filesystem::remove(file());
  EXPECT_EQ(measure::load_drive_file(), -1);
  EXPECT_EQ(platform::pending_error().load(), 67);
  EXPECT_EQ(measure::drive_record_count(), 0);

  platform::pending_error().store(0);
  std::filesystem::create_directory(file());  // a directory where the file should be
  EXPECT_EQ(measure::load_drive_file(), -1);
  EXPECT_EQ(platform::pending_error().load(), 67);

  // A directory whose path does not fit the 520-byte path buffer.
  platform::pending_error().store(0);
  platform::set_program_dir("/" + std::string(600, 'd') + "/");
  EXPECT_EQ(measure::load_drive_file(), -1);
  EXPECT_EQ(platform::pending_error().load(), 67);
}

TEST_F(DriveFileTest, AppendCreatesThenAddsAtTheEnd) {
  ASSERT_FALSE(std::filesystem::exists(file()));
  const Values a{"first", 100}, b{"second", 200};
  ASSERT_EQ(measure::append_drive_record(record_of(a)), 0);
  ASSERT_EQ(measure::append_drive_record(record_of(b)), 0);
  EXPECT_EQ(read_file(), records_bytes({a, b}));
  ASSERT_EQ(measure::load_drive_file(), 2);
  EXPECT_EQ(loaded_names(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(DriveFileTest, AppendAfterAPartialTailStaysOnRecordBoundaries) {
  const Values a{"first", 100}, b{"second", 200};
  Bytes start = record_bytes(a);
  start.resize(234 + 100, 0xEE);
  write_file(start);
  ASSERT_EQ(measure::append_drive_record(record_of(b)), 0);
  EXPECT_EQ(read_file(), records_bytes({a, b}));
}

TEST_F(DriveFileTest, AppendToAFullFileIsRefusedAndChangesNothing) {
  std::vector<Values> many(280, Values{"x", 1});
  write_file(records_bytes(many));
  const Bytes before = read_file();
  EXPECT_EQ(measure::append_drive_record(record_of({"one too many", 5})), -1);
  EXPECT_EQ(platform::pending_error().load(), 67);
  EXPECT_EQ(read_file(), before);
}

TEST_F(DriveFileTest, AppendAndSaveFailuresPost67) {
  const measure::DriveRecord r = record_of({"x", 1});
  struct Case {
    const char* what;
    bool save;
  };
  for (const Case c : {Case{"append", false}, Case{"save", true}}) {
    SCOPED_TRACE(c.what);
    auto run = [&] { return c.save ? measure::save_drive_file() : measure::append_drive_record(r); };
    write_file(records_bytes({{"kept"}}));
    ASSERT_EQ(measure::load_drive_file(), 1);

    // No such directory: the file can be neither opened nor created.
    platform::set_program_dir(dir.string() + "/missing/");
    platform::pending_error().store(0);
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(platform::pending_error().load(), 67);

    // A directory in the file's place.
    const std::filesystem::path blocked = dir / "blocked";
    std::filesystem::create_directories(blocked / "cdd.lst");
    platform::set_program_dir(blocked.string() + "/");
    platform::pending_error().store(0);
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(platform::pending_error().load(), 67);

    // A file on a full disc: opened or created, the write fails.
    const std::filesystem::path full = dir / "full";
    std::filesystem::create_directories(full);
    std::filesystem::remove(full / "cdd.lst");
    std::filesystem::create_symlink("/dev/full", full / "cdd.lst");
    platform::set_program_dir(full.string() + "/");
    platform::pending_error().store(0);
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(platform::pending_error().load(), 67);

    platform::set_program_dir(dir.string() + "/");
    platform::pending_error().store(0);
  }
}

TEST_F(DriveFileTest, SaveWritesTheLoadedRecordsInTheirOrderAndDropsTheTail) {
  const Values a{"Cc", 300}, b{"Aa", 100}, c{"Bb", 200};
  Bytes start = records_bytes({a, b, c});
  start.resize(start.size() + 50, 0x77);
  write_file(start);
  ASSERT_EQ(measure::load_drive_file(), 3);
  measure::sort_key = measure::SORT_MODEL_NAME;
  measure::sort_drive_records();
  ASSERT_EQ(measure::save_drive_file(), 0);
  EXPECT_EQ(read_file(), records_bytes({b, c, a}));

  measure::delete_drive_record(1);
  ASSERT_EQ(measure::save_drive_file(), 0);
  EXPECT_EQ(read_file(), records_bytes({b, a}));

  measure::delete_drive_record(0);
  measure::delete_drive_record(0);
  ASSERT_EQ(measure::save_drive_file(), 0);
  EXPECT_TRUE(read_file().empty());
  EXPECT_EQ(measure::load_drive_file(), 0);
  EXPECT_EQ(platform::pending_error().load(), 0);
}

// A save that fails half-way (here: the file size limit a full disc would
// set) keeps the database the user had, instead of leaving it cut short.
TEST_F(DriveFileTest, FailedSaveKeepsTheOldFile) {
  const Bytes before = records_bytes({{"Aa", 1}, {"Bb", 2}, {"Cc", 3}});
  write_file(before);
  ASSERT_EQ(measure::load_drive_file(), 3);
  for (int i = 0; i < 7; ++i) ASSERT_EQ(measure::append_drive_record(record_of({"more", 9})), 0);
  ASSERT_EQ(measure::load_drive_file(), 10);
  write_file(before);  // what is on the disc again; ten records in memory
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};  // less than ten records of 234 bytes
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(measure::save_drive_file() == -1 && platform::pending_error().load() == 67 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(), before);
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(DriveFileTest, SortByEveryKey) {
  // Each column in its own order; 40000 and 50000 would sort wrongly as
  // signed numbers; 0x80 (a CP437 letter) is above every ASCII letter.
  const std::vector<Values> records = {
      {"Beta", 300, 100, 400, 250, 180},
      {"alpha", 900, 150, 350, 200, 150},
      {"Alpha", 600, 90, 50000, 300, 210},
      {"\x80Zed", 40000, 80, 300, 350, 170},
      {"Gamma", 150, 120, 450, 280, 140},
      {"Alph", 500, 130, 420, 260, 160},
  };
  struct Case {
    measure::SortKey key;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {measure::SORT_MODEL_NAME, {"Alph", "Alpha", "Beta", "Gamma", "alpha", "\x80Zed"}},
      {measure::SORT_TRANSFER_RATE, {"\x80Zed", "alpha", "Alpha", "Alph", "Beta", "Gamma"}},
      {measure::SORT_FULL_ACCESS, {"\x80Zed", "alpha", "Beta", "Alph", "Gamma", "Alpha"}},
      {measure::SORT_MIDDLE_ACCESS, {"alpha", "Beta", "Alph", "Gamma", "Alpha", "\x80Zed"}},
      {measure::SORT_THIRD_ACCESS, {"Gamma", "alpha", "Alph", "\x80Zed", "Beta", "Alpha"}},
      {measure::SORT_AVERAGE_SEEK, {"\x80Zed", "Alpha", "Beta", "Gamma", "Alph", "alpha"}},
  };
  write_file(records_bytes(records));
  for (const Case& c : cases) {
    ASSERT_EQ(measure::load_drive_file(), 6);
    measure::sort_key = c.key;
    measure::sort_drive_records();
    EXPECT_EQ(loaded_names(), c.order) << "key " << c.key;
  }
  // Whole records move, not only their keys.
  measure::sort_key = measure::SORT_MODEL_NAME;
  measure::sort_drive_records();
  EXPECT_EQ(buffer_record(0), record_bytes(records[5]));
  EXPECT_EQ(buffer_record(5), record_bytes(records[3]));
}

TEST_F(DriveFileTest, NamesCompareWithinTheirThirtyTwoBytes) {
  // Full 32-byte names differing only in the last byte; the bytes after the
  // field (the rates) would order them the other way.
  const std::string stem(31, 'N');
  write_file(records_bytes({{stem + "B", 1}, {stem + "A", 2}}));
  ASSERT_EQ(measure::load_drive_file(), 2);
  measure::sort_key = measure::SORT_MODEL_NAME;
  measure::sort_drive_records();
  EXPECT_EQ(loaded_names(), (std::vector<std::string>{stem + "A", stem + "B"}));
}

TEST_F(DriveFileTest, DeleteMovesTheLaterRecordsDown) {
  const std::vector<Values> v = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  write_file(records_bytes(v));
  ASSERT_EQ(measure::load_drive_file(), 4);
  measure::delete_drive_record(1);
  EXPECT_EQ(loaded_names(), (std::vector<std::string>{"a", "c", "d"}));
  measure::delete_drive_record(2);
  EXPECT_EQ(loaded_names(), (std::vector<std::string>{"a", "c"}));
  measure::delete_drive_record(2);  // past the end: nothing
  measure::delete_drive_record(-1);
  EXPECT_EQ(loaded_names(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(buffer_record(1), record_bytes(v[2]));
}

TEST_F(DriveFileTest, FilesOfAnyBytesLoadSortAndSave) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    Bytes b(static_cast<std::size_t>(rng() % (234 * 12)));
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    write_file(b);
    const int n = measure::load_drive_file();
    ASSERT_EQ(n, static_cast<int>(b.size() / 234));
    for (int key = 0; key < measure::SORT_KEY_COUNT; ++key) {
      measure::sort_key = static_cast<measure::SortKey>(key);
      measure::sort_drive_records();
    }
    for (int i = 0; i < n; ++i) {
      const int len = measure::model_name_length(measure::drive_record(i).model_name);
      ASSERT_GE(len, 0);
      ASSERT_LE(len, 32);
    }
    ASSERT_EQ(measure::save_drive_file(), 0);
    EXPECT_EQ(read_file().size(), static_cast<std::size_t>(n) * 234);
  }
}

// A file of more records than the table holds: the ones past 280 are never
// shown, and a save after a delete keeps them after the shown ones.
TEST_F(DriveFileTest, RecordsPastTheTableAreKeptBySaves) {
  std::vector<Values> all;
  for (int i = 0; i < 300; ++i) all.push_back(Values{"drive " + std::to_string(1000 + i), static_cast<std::uint16_t>(i)});
  Bytes start = records_bytes(all);
  start.resize(start.size() + 17, 0x33);  // a partial tail is no record
  write_file(start);
  ASSERT_EQ(measure::load_drive_file(), 280);
  EXPECT_EQ(measure::drive_records_not_shown(), 20);
  measure::delete_drive_record(5);
  ASSERT_EQ(measure::save_drive_file(), 0);
  std::vector<Values> kept = all;
  kept.erase(kept.begin() + 5);
  EXPECT_EQ(read_file(), records_bytes(kept));
  // Loaded again: the same 280-record window over 299.
  ASSERT_EQ(measure::load_drive_file(), 280);
  EXPECT_EQ(measure::drive_records_not_shown(), 19);
}

// Records another program appended while this one had the table open are
// kept by its save as well.
TEST_F(DriveFileTest, ASaveKeepsRecordsAppendedSinceTheLoad) {
  write_file(records_bytes({{"a", 1}, {"b", 2}, {"c", 3}}));
  ASSERT_EQ(measure::load_drive_file(), 3);
  {
    std::ofstream out(file(), std::ios::binary | std::ios::app);
    const Bytes other = record_bytes({"from elsewhere", 9});
    out.write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  }
  measure::delete_drive_record(0);
  ASSERT_EQ(measure::save_drive_file(), 0);
  EXPECT_EQ(read_file(), records_bytes({{"b", 2}, {"c", 3}, {"from elsewhere", 9}}));
}

// Two programs appending at once both keep every record: each count and
// write runs under the lock.
TEST_F(DriveFileTest, TwoProgramsAppendingAtOnceKeepAllTheirRecords) {
  constexpr int EACH = 100;
  std::vector<pid_t> children;
  for (int who = 0; who < 2; ++who) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int i = 0; i < EACH; ++i)
        failed += measure::append_drive_record(record_of({"p" + std::to_string(who) + " " + std::to_string(i)})) != 0;
      ::_exit(failed == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Bytes b = read_file();
  ASSERT_EQ(b.size(), static_cast<std::size_t>(2 * EACH * 234));
  std::vector<std::string> names;
  for (std::size_t at = 0; at < b.size(); at += 234) names.push_back(name_of(measure::read_drive_record(&b[at])));
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (int who = 0; who < 2; ++who)
    for (int i = 0; i < EACH; ++i) expected.push_back("p" + std::to_string(who) + " " + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// A database its owner made read-only (or on a read-only mount) is shown;
// only a save is refused. File permissions bind an ordinary user only, so
// under root the check runs as nobody.
TEST_F(DriveFileTest, AReadOnlyDatabaseIsStillRead) {
  write_file(records_bytes({{"pinned", 7}, {"too", 8}}));
  ASSERT_EQ(::chmod(file().c_str(), 0444), 0);
  ::chmod(dir.c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    if (measure::load_drive_file() != 2) ::_exit(1);
    if (name_of(measure::drive_record(0)) != "pinned") ::_exit(2);
    ::_exit(measure::save_drive_file() == -1 ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(), records_bytes({{"pinned", 7}, {"too", 8}}));
}

// Under the DOS message, what a Linux user needs: that Total testing makes
// the database, or where it is and why it cannot be read or written.
TEST_F(DriveFileTest, FailuresSayWhereAndWhyUnderTheMessage) {
  platform::error_detail().clear();
  EXPECT_EQ(measure::load_drive_file(), -1);
  EXPECT_NE(platform::error_detail().find("Total testing creates"), std::string::npos) << platform::error_detail();
  EXPECT_NE(platform::error_detail().find(file().string()), std::string::npos) << platform::error_detail();

  std::filesystem::create_directory(file());
  platform::error_detail().clear();
  EXPECT_EQ(measure::append_drive_record(record_of({"x"})), -1);
  EXPECT_NE(platform::error_detail().find("Cannot write " + file().string()), std::string::npos) << platform::error_detail();
  EXPECT_NE(platform::error_detail().find("directory"), std::string::npos) << platform::error_detail();
  platform::error_detail().clear();
}

}  // namespace
