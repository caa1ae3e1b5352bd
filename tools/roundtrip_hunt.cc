// Long round-trip hunts over random programs. Each program is compiled,
// decompiled (with and without debug information), compiled again and the
// code compared; every check runs in a child process, so a crash or a hang
// of the decompiler is reported like any other failure. Failing programs are
// shrunk to a small one that fails the same way.
//
//   roundtrip_hunt [--from SEED] [--count N] [--statements N] [--depth N]
//                  [--no-constant-operands] [--logic-depth N] [--no-control-flow]
//                  [--reduce] [--jobs N] [--timeout SECONDS] [--luac PATH] [--tidy]
//                  [--print SEED] [--passing] [--avoid TEXT]...
//   roundtrip_hunt --check FILE.lua
//
// One line per failing seed on stdout ("seed N: KIND: difference"), with
// --reduce followed by the shrunk program, its difference and its
// decompilation; at the end the totals, with and without debug information
// apart, by kind, and the programs' size. --jobs
// runs N programs at a time and prints what one job prints. --luac also
// compiles each program and both its texts with a reference compiler, which
// must write the chunks the project's compiler writes. --tidy checks the
// texts in the tidy layout instead of on the chunk's lines. --passing
// prints only the seeds that round-trip, as a list for
// tests/random_roundtrip_seeds.inc. --check
// round-trips one source file and prints the failure and the decompilation;
// its status is 1 when the file does not round-trip. --avoid skips programs
// whose text contains TEXT (and keeps reductions from producing such text),
// to look past shapes already known to fail.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/chunk_writer.h"
#include "compiler/compiler.h"
#include "random_program.h"
#include "roundtrip_helpers.h"

namespace {

using tavik::test::GeneratorOptions;
using tavik::test::ProgramNode;

struct Outcome {
  std::string kind;        ///< "" when the program round-trips
  std::string difference;  ///< the full message
  std::string source;      ///< the decompiled text
  /// Which round trips failed: with the debug information, without it.
  bool plain = false, stripped = false;
};

// The failure's kind: which trip failed and how, without positions, so a
// shrinking step that swaps one fault for another is refused. Other code
// reported as a success is a kind of its own, above all others.
std::string KindOf(const std::string& mode, const std::string& difference) {
  if (difference.starts_with(tavik::test::kReportedAsSuccess))
    return "WRONG CODE under status 0: " +
           KindOf(mode, difference.substr(tavik::test::kReportedAsSuccess.size()));
  std::string kind;
  if (difference.rfind("decompilation failed", 0) == 0) {
    // "... stopped in function 3 at instruction 12: a jump to 20 that fits no block"
    const std::size_t at = difference.find(": ", difference.find("at instruction"));
    kind = "decompilation failed:";
    for (char c : at == std::string::npos ? difference : difference.substr(at + 1)) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        if (kind.back() != 'N') kind += 'N';
      } else {
        kind += c;
      }
    }
  } else if (difference.rfind("the decompiler's check", 0) == 0) {
    kind = "only the decompiler's check differs";
  } else if (difference.rfind("decompiled text line", 0) == 0) {
    const std::size_t colon = difference.find(": ");
    const std::size_t bracket = difference.rfind(" [");
    // "`end' expected (to close `function' at line 51)": the line is a
    // position, which a shrinking step moves.
    kind = "syntax error:";
    for (char c : difference.substr(colon + 1, bracket == std::string::npos ? std::string::npos : bracket - colon - 1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) kind += c;
      else if (kind.back() != 'N') kind += 'N';
    }
  } else {
    const std::size_t colon = difference.find(": ");
    std::string what = colon == std::string::npos ? difference : difference.substr(colon + 2);
    if (what.rfind("instruction", 0) == 0) {
      // The two opcodes: "instruction 7: JMPF 3 vs JMPT 4" -> "code: JMPF vs JMPT".
      kind = "code:";
      const std::size_t at = what.find(": ");
      std::string rest = what.substr(at + 2);
      std::size_t paren = rest.find(" (");
      if (paren != std::string::npos) rest.resize(paren);
      bool in_word = false;
      std::string word;
      for (std::size_t i = 0; i <= rest.size(); ++i) {
        const char c = i < rest.size() ? rest[i] : ' ';
        if (std::isupper(static_cast<unsigned char>(c)) || c == '(' || c == ')') {
          word += c;
          in_word = true;
        } else if (in_word) {
          if (word.size() > 1 || word == "(none)") kind += " " + word;
          word.clear();
          in_word = false;
        } else if (c == 'v' && i + 1 < rest.size() && rest[i + 1] == 's') {
          kind += " vs";
          ++i;
        } else {
          word.clear();
        }
      }
    } else {
      // "local 3: ...", "string constant 0: ...", "maxstacksize: 5 vs 6" ...
      for (char c : what) {
        if (c == ':' || std::isdigit(static_cast<unsigned char>(c))) break;
        kind += c;
      }
      while (!kind.empty() && kind.back() == ' ') kind.pop_back();
    }
  }
  return mode + " " + kind;
}

// The reference compiler given by --luac, and a directory for its files.
struct Reference {
  std::string luac;
  std::string dir;
};
Reference reference;
// The layout of the texts (--tidy: one statement a line).
tavik::Layout layout = tavik::Layout::kLines;

// "" when the reference compiler writes, for `text`, the chunk the
// project's compiler writes; else why not.
std::string CompareWithReference(const std::string& text) {
  const std::string base = reference.dir + "/" + std::to_string(getpid());
  const std::string source = base + ".lua", chunk = base + ".luac";
  {
    std::ofstream out(source, std::ios::binary);
    out << text;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    execl(reference.luac.c_str(), reference.luac.c_str(), "-o", chunk.c_str(), source.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return "cannot run it";
  std::ifstream in(chunk, std::ios::binary);
  const std::string theirs(std::istreambuf_iterator<char>(in), {});
  std::remove(source.c_str());
  std::remove(chunk.c_str());
  const tavik::CompileResult ours = tavik::Compile(text, "@" + source);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ours.ok() ? "it rejects what we compile" : "";
  if (!ours.ok()) return "it compiles what we reject";
  return tavik::WriteChunk(*ours.root) == theirs ? "" : "its chunk differs from ours";
}

// One check in a child process; `timeout` seconds at most.
Outcome Check(const std::string& program, unsigned timeout) {
  int fds[2];
  if (pipe(fds) != 0) {
    std::perror("pipe");
    std::exit(2);
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    close(fds[0]);
    alarm(timeout);
    const tavik::test::SourceRoundTrip trip = tavik::test::RoundTripSource(program, layout);
    std::string out;
    if (!trip.compile_error.empty()) {
      // "line 90: too many upvalues (limit=32) near `,'", without its numbers.
      std::string kind = "generated program does not compile:";
      for (char c : trip.compile_error.substr(trip.compile_error.find(':') + 1))
        if (!std::isdigit(static_cast<unsigned char>(c))) kind += c;
        else if (kind.back() != 'N') kind += 'N';
      out = kind + '\0' + trip.compile_error + '\0';
    } else if (!trip.plain.difference.empty()) {
      out = KindOf("plain", trip.plain.difference) + '\0' + trip.plain.difference + '\0' + trip.plain.source;
    } else if (!trip.stripped.difference.empty()) {
      out = KindOf("stripped", trip.stripped.difference) + '\0' + trip.stripped.difference + '\0' +
            trip.stripped.source;
    }
    // The reference compiler, on the program and, where they round-trip,
    // on both texts: the check above holds for it as well only where it
    // writes the same chunks. A program it refuses is the generator's fault.
    if (!reference.luac.empty()) {
      std::vector<std::pair<const char*, const std::string*>> texts{{"the program", &program}};
      if (out.empty() && trip.compile_error.empty()) {
        texts.emplace_back("the plain text", &trip.plain.source);
        texts.emplace_back("the stripped text", &trip.stripped.source);
      }
      for (const auto& [what, text] : texts) {
        const std::string difference = CompareWithReference(*text);
        if (difference.empty()) continue;
        out = std::string("luac: ") + difference + ", on " + what + '\0' + difference + '\0' + *text;
        break;
      }
    }
    // First which trips failed, whatever the kind tells.
    out.insert(out.begin(), static_cast<char>('0' + (trip.plain.difference.empty() ? 0 : 1) +
                                              (trip.stripped.difference.empty() ? 0 : 2)));
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome;
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    outcome.kind = sig == SIGALRM ? "hang" : "crash (signal " + std::to_string(sig) + ")";
    outcome.difference = outcome.kind;
    return outcome;
  }
  if (data.empty()) return outcome;
  outcome.plain = (data[0] - '0') & 1;
  outcome.stripped = (data[0] - '0') & 2;
  data.erase(0, 1);
  if (data.empty()) return outcome;
  const std::size_t a = data.find('\0');
  const std::size_t b = data.find('\0', a + 1);
  outcome.kind = data.substr(0, a);
  outcome.difference = data.substr(a + 1, b - a - 1);
  outcome.source = b == std::string::npos ? std::string() : data.substr(b + 1);
  return outcome;
}

long Number(const char* text) { return std::strtol(text, nullptr, 10); }

// What one seed gave.
struct SeedResult {
  long seed = 0;
  bool skipped = false;  ///< by --avoid
  int statements = 0;
  bool plain = false, stripped = false;  ///< which round trips failed
  std::string kind;      ///< "" when the program round-trips
  std::string report;    ///< the lines printed for a failure
};

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A result as one record: its length in ten digits, then the fields
// separated by NUL bytes.
void WriteResult(int fd, const SeedResult& r) {
  const std::string body = std::to_string(r.seed) + '\0' + (r.skipped ? "1" : "0") + '\0' +
                           std::to_string(r.statements) + '\0' + std::to_string(r.plain + 2 * r.stripped) + '\0' +
                           r.kind + '\0' + r.report;
  char length[16];
  std::snprintf(length, sizeof length, "%010zu", body.size());
  WriteAll(fd, std::string(length) + body);
}

SeedResult ReadResult(std::string_view record) {
  std::vector<std::string> fields;
  for (int i = 0; i < 5; ++i) {
    const std::size_t end = record.find('\0');
    fields.emplace_back(record.substr(0, end));
    record.remove_prefix(end + 1);
  }
  SeedResult r;
  r.seed = std::strtol(fields[0].c_str(), nullptr, 10);
  r.skipped = fields[1] == "1";
  r.statements = static_cast<int>(std::strtol(fields[2].c_str(), nullptr, 10));
  r.plain = fields[3] == "1" || fields[3] == "3";
  r.stripped = fields[3] == "2" || fields[3] == "3";
  r.kind = fields[4];
  r.report = std::string(record);
  return r;
}

// Runs `work(j, fd)` in `jobs` child processes at once, each writing records
// to `fd`, and hands every record to `take(j, record)` as it arrives.
template <typename Work, typename Take>
void RunWorkers(long jobs, Work work, Take take) {
  std::vector<pollfd> fds;
  std::vector<pid_t> pids;
  std::fflush(stdout);
  for (long j = 0; j < jobs; ++j) {
    int pair[2];
    if (pipe(pair) != 0) {
      std::perror("pipe");
      std::exit(2);
    }
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      std::exit(2);
    }
    if (pid == 0) {
      for (const pollfd& other : fds) close(other.fd);
      close(pair[0]);
      work(j, pair[1]);
      close(pair[1]);
      _exit(0);
    }
    close(pair[1]);
    fds.push_back({pair[0], POLLIN, 0});
    pids.push_back(pid);
  }
  std::vector<std::string> pending(fds.size());
  std::size_t open = fds.size();
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      std::exit(2);
    }
    for (std::size_t j = 0; j < fds.size(); ++j) {
      if (fds[j].fd < 0 || !(fds[j].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = read(fds[j].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[j].fd);
        fds[j].fd = -1;
        --open;
        continue;
      }
      std::string& data = pending[j];
      data.append(buffer, static_cast<std::size_t>(n));
      std::size_t used = 0;
      while (data.size() - used >= 10) {
        const std::size_t length = std::strtoul(data.substr(used, 10).c_str(), nullptr, 10);
        if (data.size() - used - 10 < length) break;
        take(static_cast<long>(j), std::string_view(data).substr(used + 10, length));
        used += 10 + length;
      }
      data.erase(0, used);
    }
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  long from = 1, count = 1000;
  long print = -1;
  std::string check;
  std::vector<std::string> avoid;
  unsigned timeout = 20;
  long jobs = 1;
  bool reduce = false;
  bool passing = false;
  GeneratorOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--from" && has_value) from = Number(argv[++i]);
    else if (arg == "--count" && has_value) count = Number(argv[++i]);
    else if (arg == "--statements" && has_value) options.statements = static_cast<int>(Number(argv[++i]));
    else if (arg == "--depth" && has_value) options.depth = static_cast<int>(Number(argv[++i]));
    else if (arg == "--jobs" && has_value) jobs = std::max(1L, Number(argv[++i]));
    else if (arg == "--timeout" && has_value) timeout = static_cast<unsigned>(Number(argv[++i]));
    else if (arg == "--print" && has_value) print = Number(argv[++i]);
    else if (arg == "--no-constant-operands") options.constant_operands = false;
    else if (arg == "--no-control-flow") options.control_flow = false;
    else if (arg == "--logic-depth" && has_value) options.logic_depth = static_cast<int>(Number(argv[++i]));
    else if (arg == "--reduce") reduce = true;
    else if (arg == "--passing") passing = true;
    else if (arg == "--check" && has_value) check = argv[++i];
    else if (arg == "--luac" && has_value) reference.luac = argv[++i];
    else if (arg == "--tidy") layout = tavik::Layout::kTidy;
    else if (arg == "--avoid" && has_value) avoid.emplace_back(argv[++i]);
    else {
      std::cerr << "usage: roundtrip_hunt [--from SEED] [--count N] [--statements N] [--depth N] "
                   "[--no-constant-operands] [--logic-depth N] [--no-control-flow] [--reduce] [--jobs N] [--timeout SECONDS] [--luac PATH] [--tidy] [--print SEED] [--passing] [--avoid TEXT]...\n       roundtrip_hunt --check FILE.lua\n";
      return 2;
    }
  }
  if (!reference.luac.empty()) {
    char dir[] = "/tmp/roundtrip_hunt.XXXXXX";
    if (!mkdtemp(dir)) {
      std::perror("mkdtemp");
      return 2;
    }
    reference.dir = dir;
  }
  const auto done = [&](int status) {
    if (!reference.dir.empty()) rmdir(reference.dir.c_str());
    return status;
  };
  if (!check.empty()) {
    std::ifstream in(check, std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << check << "\n";
      return done(2);
    }
    const Outcome outcome = Check(std::string(std::istreambuf_iterator<char>(in), {}), timeout);
    if (outcome.kind.empty()) {
      std::cout << "round-trips\n";
      return done(0);
    }
    std::cout << outcome.kind << "\n" << outcome.difference << "\n---- decompiled\n" << outcome.source << "\n";
    return done(1);
  }
  if (print >= 0) {
    std::cout << tavik::test::PrintProgram(tavik::test::GenerateProgram(static_cast<std::uint64_t>(print), options));
    return 0;
  }
  const auto avoided = [&](const std::string& text) {
    for (const std::string& piece : avoid)
      if (text.find(piece) != std::string::npos) return true;
    return false;
  };
  const auto run = [&](long seed) {
    SeedResult result;
    result.seed = seed;
    const ProgramNode program = tavik::test::GenerateProgram(static_cast<std::uint64_t>(seed), options);
    const std::string text = tavik::test::PrintProgram(program);
    if (avoided(text)) {
      result.skipped = true;
      return result;
    }
    result.statements = tavik::test::CountStatements(program);
    const Outcome outcome = Check(text, timeout);
    result.kind = outcome.kind;
    result.plain = outcome.plain;
    result.stripped = outcome.stripped;
    if (outcome.kind.empty() || passing) return result;
    result.report = "seed " + std::to_string(seed) + ": " + outcome.kind + ": " + outcome.difference + "\n";
    if (reduce) {
      const std::string& kind = outcome.kind;
      const ProgramNode small = tavik::test::ReduceProgram(
          program, [&](const std::string& t) { return !avoided(t) && Check(t, timeout).kind == kind; });
      const std::string small_text = tavik::test::PrintProgram(small);
      const Outcome last = Check(small_text, timeout);
      result.report += "---- reduced program (" + std::to_string(tavik::test::CountStatements(small)) +
                       " statements)\n" + small_text + "---- " + last.difference + "\n---- decompiled\n" +
                       last.source + "\n====\n";
    }
    return result;
  };
  std::map<std::string, long> kinds;
  long failed = 0, skipped = 0, statements = 0, largest = 0, plainFailed = 0, strippedFailed = 0;
  const auto take = [&](const SeedResult& result) {
    if (result.skipped) {
      ++skipped;
      return;
    }
    statements += result.statements;
    largest = std::max(largest, static_cast<long>(result.statements));
    if (passing) {
      if (result.kind.empty()) std::cout << result.seed << ",\n";
      return;
    }
    if (result.kind.empty()) return;
    ++failed;
    plainFailed += result.plain;
    strippedFailed += result.stripped;
    ++kinds[result.kind];
    std::cout << result.report;
    std::cout.flush();
  };
  if (jobs <= 1) {
    for (long seed = from; seed < from + count; ++seed) take(run(seed));
  } else {
    // Worker j takes the seeds from + j, from + j + jobs, ...; the results
    // are gathered in seed order, so any number of jobs prints the same.
    std::vector<std::vector<SeedResult>> results(static_cast<std::size_t>(jobs));
    RunWorkers(jobs, [&](long j, int fd) {
      for (long seed = from + j; seed < from + count; seed += jobs) WriteResult(fd, run(seed));
    }, [&](long j, std::string_view record) { results[static_cast<std::size_t>(j)].push_back(ReadResult(record)); });
    for (long i = 0; i < count; ++i) {
      auto& mine = results[static_cast<std::size_t>(i % jobs)];
      const std::size_t at = static_cast<std::size_t>(i / jobs);
      if (at < mine.size()) take(mine[at]);
    }
  }
  if (passing) return done(0);
  const long tried = count - skipped;
  std::cout << "programs: " << tried << ", round-tripped: " << tried - failed << ", failed: " << failed;
  if (skipped) std::cout << " (" << skipped << " skipped by --avoid)";
  std::cout << "; with debug information " << plainFailed << " failed, without it " << strippedFailed;
  std::cout << "\nsize: --statements " << options.statements << " --depth " << options.depth << "; statements "
            << "per program " << (tried ? statements / tried : 0) << " on average, " << largest << " at most\n";
  for (const auto& [kind, n] : kinds) std::cout << "  " << n << "  " << kind << "\n";
  return done(0);
}
