#include "driver/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "chunk/chunk_reader.h"
#include "compiler/compile_stack.h"
#include "compiler/compiler.h"
#include "driver/batch_inputs.h"
#include "driver/command_line.h"
#include "driver/decompile.h"
#include "driver/input_file.h"
#include "driver/list_all.h"
#include "driver/platform.h"
#include "driver/reporter.h"
#include "driver/run_context.h"

namespace tavik {

int MoreSerious(int a, int b) {
  auto rank = [](int status) {
    switch (status) {
      case kExitOutOfMemory: return 10;
      case kResultCannotWrite: return 9;
      case kResultCannotOpen: return 8;
      case kResultTooLarge: return 7;
      case kResultLoadFailed: return 6;
      case kResultBadFormat: return 5;
      case kResultNotAChunk: return 4;
      case kResultStopped: return 3;
      case kResultDiffers: return 2;
      case kResultOk: return 0;
      default: return 1;
    }
  };
  return rank(b) > rank(a) ? b : a;
}

namespace {

using Clock = std::chrono::steady_clock;

// A sync costs about the same for a few outputs as for thousands, so outputs
// wait to be put in place together, but not for longer than this, and not
// more of them than this. Inputs without an output to sync (standard output,
// failures) are reported as soon as those before them are.
constexpr auto kCommitEvery = std::chrono::milliseconds(500);
constexpr std::size_t kCommitGroup = 4096;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// Outputs of one directory renamed by one thread at a time (see Commit).
constexpr std::size_t kPlaceRun = 128;

using PlaceRun = std::vector<StagedOutput*>;

// What became of one input.
struct FileResult {
  int status = kResultOk;
  bool skipped = false;               ///< found in a directory but not a chunk
  std::vector<std::string> messages;  ///< each printed as "tavik: PATH: message"
  std::optional<std::string> text;    ///< for standard output
  std::optional<StagedOutput> staged;
  std::uint64_t bytes = 0;            ///< bytes read
};

// Reads all of standard input, up to the limit a file has.
int ReadStandardInput(std::string& data, std::string& error) {
  // A chunk is binary: typing one is never meant, and waiting for it would hang.
  if (StandardInputIsTerminal()) {
    error = "cannot read standard input: it is a terminal";
    return kResultCannotOpen;
  }
  data.clear();
  char buffer[65536];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
    data.append(buffer, n);
    if (data.size() > kMaxInputSize) {
      std::string().swap(data);
      error = std::string("standard input is too large: the limit is ") + kMaxInputSizeText;
      return kResultTooLarge;
    }
    if (n < sizeof buffer) break;
  }
  if (std::ferror(stdin)) {
    error = std::string("cannot read standard input: ") + std::strerror(errno);
    return kResultCannotOpen;
  }
  return kResultOk;
}

// The first bytes of a file found in a directory: only a Lua 4.0 chunk's are read on.
bool StartsLikeChunk(std::string_view head) {
  return StartsLikeLua40Chunk({reinterpret_cast<const unsigned char*>(head.data()), head.size()});
}

std::string SizeText(double n) {
  char text[32];
  if (n >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB", n / 1e6);
  } else if (n >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f kB", n / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", n);
  }
  return text;
}

class Batch {
 public:
  Batch(std::vector<BatchInput> inputs, const BatchOptions& options, std::ostream& out, Reporter& report)
      : inputs_(std::move(inputs)), options_(options), out_(out), report_(report), results_(inputs_.size()),
        done_(inputs_.size(), false) {}

  int Run() {
    start_ = Clock::now();
    // One date line for the whole batch.
    if (options_.date.kind == HeaderDate::Kind::kNow) {
      options_.date.kind = HeaderDate::Kind::kLocal;
      options_.date.when = std::time(nullptr);
    }
    PlanTargets();
    std::vector<std::thread> workers;
    // The staged outputs are open files, beside the inputs being read.
    if (inputs_.size() >= 2) ReserveOpenFiles(std::min(budget_, inputs_.size()) + 256);
    // A single input is decompiled on this thread: another one would only
    // wait for it, and cost more to start than a small chunk takes.
    const std::size_t count = inputs_.size() < 2 ? 0
                              : std::min<std::size_t>(options_.jobs > 0 ? options_.jobs : ProcessorCount(),
                                                      inputs_.size());
    for (std::size_t i = 0; i < count; ++i) {
      try {
        // On a stack that the self-check's compilations use as it is; the
        // threads behind it end before this one does.
        workers.emplace_back([this] {
          RunOnCompileStack([this] { Work(true); });
          compiler::EndStackThreads();
        });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for: the ones that started share the work
      }
    }
    // The workers end before anything that ends the batch early leaves here.
    auto end = [&] {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        nextInput_ = inputs_.size();
        ending_ = true;
      }
      work_.notify_all();
      for (std::thread& t : workers) t.join();
    };
    helpers_ = !workers.empty();
    try {
      Emit();
    } catch (...) {
      end();
      throw;
    }
    end();
    if (options_.summary) Summary();
    return status_;
  }

  // The output path of every input that is written to a file. Two inputs
  // with one output, or an output that is another input, would make the
  // texts depend on which thread comes first; so the later of two inputs
  // with one output fails, an input whose output is a file named on the
  // command line fails, and a file found in a directory that is another
  // input's output is not read (it is most likely that output, left by an
  // earlier run).
  void PlanTargets() {
    targets_.resize(inputs_.size());
    if (options_.output == OutputMode::kStandardOutput) return;
    std::unordered_map<std::string, std::size_t> output;
    // Each normal form costs a look at the current directory.
    auto normal = [](const BatchInput& in) { return in.normal.empty() ? NormalPath(in.path) : in.normal; };
    // A file found in a directory ends in its name, so its output beside it
    // is normal with a suffix that holds no separator, as its own path is.
    const bool plainSuffix = options_.suffix.find_first_of("/\\:") == std::string::npos;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const BatchInput& in = inputs_[i];
      if ((in.standardInput && options_.output != OutputMode::kFile) || !in.error.empty()) continue;
      switch (options_.output) {
        case OutputMode::kBeside: targets_[i] = in.path + options_.suffix; break;
        case OutputMode::kInPlace: targets_[i] = in.path; break;
        case OutputMode::kDirectory:
          targets_[i] = Utf8Path(FsPath(options_.outputDir) / FsPath(in.relative)) + options_.suffix;
          break;
        case OutputMode::kFile: targets_[i] = options_.outputFile; break;
        case OutputMode::kStandardOutput: break;
      }
      const std::string target = options_.output == OutputMode::kBeside && in.found && plainSuffix && !in.normal.empty()
                                     ? in.normal + options_.suffix
                                     : NormalPath(targets_[i]);
      // An empty suffix or -o can name the input itself; only --in-place may replace it.
      if (options_.output != OutputMode::kInPlace && !in.standardInput && target == normal(in)) {
        Refuse(i, "it is the input itself (--in-place replaces inputs)");
        continue;
      }
      const auto [at, added] = output.emplace(target, i);
      if (!added) Refuse(i, "it is also the output of " + inputs_[at->second].path);
    }
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const BatchInput& in = inputs_[i];
      if (in.standardInput || !in.error.empty()) continue;
      const auto at = output.find(normal(in));
      if (at == output.end() || at->second == i || targets_[at->second].empty()) continue;
      if (in.found) {
        results_[i].skipped = true;
      } else {
        Refuse(at->second, "it is also the input " + in.path);
      }
    }
  }

  void Refuse(std::size_t i, const std::string& why) {
    FileResult& r = results_[i];
    r.status = kResultCannotWrite;
    r.messages.push_back("cannot write " + targets_[i] + ": " + why);
    targets_[i].clear();
  }

  // A worker's loop: puts outputs in place while Commit offers some, else
  // decompiles the next input. With `stay`, it waits for more of either
  // until the batch ends; without, it returns once no input is left.
  void Work(bool stay) {
    // The input decompiled last: it is marked done as the next is taken,
    // so that the workers take the lock they share once per input.
    std::optional<std::size_t> last;
    for (;;) {
      const PlaceRun* place = nullptr;
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (last) MarkDone(*std::exchange(last, std::nullopt));
        for (;;) {
          if (placing_ != nullptr && placeNext_ < placing_->size()) {
            place = &(*placing_)[placeNext_++];
            break;
          }
          // Each staged output holds an open file until its group is put in place.
          if (nextInput_ < inputs_.size() && open_ < budget_) {
            i = nextInput_++;
            break;
          }
          if (!stay || ending_) return;
          work_.wait(lock);
        }
      }
      if (place != nullptr) {
        Place(*place);
        continue;
      }
      FileResult& r = results_[i];
      if (r.status == kResultOk && !r.skipped) {
        try {
          Decompile(i, r);
        } catch (const std::bad_alloc&) {
          OutOfMemory(r);
        } catch (const std::length_error&) {  // a size beyond what any allocation can give
          OutOfMemory(r);
        }
      }
      // Progress counts chunks: a file found not to be one leaves the total.
      if (r.skipped) {
        notChunks_.fetch_add(1);
      } else {
        finished_.fetch_add(1);
      }
      bytes_.fetch_add(r.bytes);
      if (r.status != kResultOk) failed_.fetch_add(1);
      last = i;
    }
  }

  // Input `i` is done; called with mutex_ held. Emit looks at the done
  // inputs every kProgressEvery in any case, and puts staged outputs in
  // place a group at a time, so it is woken only for what it writes at
  // once (a text for standard output, a failure), for the end, and when the
  // open files stop the workers (they would stand still until its next
  // look): waking it for every file would cost two switches between
  // threads per file.
  void MarkDone(std::size_t i) {
    done_[i] = true;
    if (++doneCount_ == inputs_.size() || (i == ready_ && !results_[i].staged) || open_ >= budget_)
      changed_.notify_all();
  }

  // This input failed for want of memory; the others go on, and may get it.
  void OutOfMemory(FileResult& r) {
    if (r.staged && !r.staged->direct) {
      DiscardStaged(*r.staged);
      const std::lock_guard<std::mutex> lock(mutex_);
      --open_;
    }
    r = FileResult{};
    r.status = kExitOutOfMemory;
    r.messages.push_back("out of memory");
  }

  void Place(const PlaceRun& run) {
    for (StagedOutput* output : run) PlaceStaged(*output);
    bool last = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      last = ++placeDone_ == placing_->size();
    }
    if (last) changed_.notify_all();
  }

  // The one pipeline from an input to its text: read, decompile, and write
  // the text beside its target or keep it for standard output.
  void Decompile(std::size_t i, FileResult& r) {
    const BatchInput& in = inputs_[i];
    if (!in.error.empty()) {
      r.status = kResultCannotOpen;
      r.messages.push_back(in.error);
      return;
    }
    std::string data;
    std::string error;
    if (in.standardInput) {
      r.status = ReadStandardInput(data, error);
    } else {
      // A refused header ends the reading, and the bytes read so far tell why.
      const ReadStatus read = in.found ? ReadInput(in.path, data, error, kChunkStartSize, StartsLikeChunk)
                                       : ReadInput(in.path, data, error, kHeaderSize, HeaderAccepted);
      if (read == ReadStatus::kHeadRefused && in.found) {
        r.skipped = true;
        return;
      }
      if (read == ReadStatus::kCannotOpen) r.status = kResultCannotOpen;
      if (read == ReadStatus::kTooLarge) r.status = kResultTooLarge;
    }
    if (r.status != kResultOk) {
      r.messages.push_back(error);
      return;
    }
    r.bytes = data.size();

    TextSettings settings;
    settings.debug = options_.debug;
    settings.layout = options_.layout;
    settings.header = options_.header;
    settings.date = options_.date;
    const bool toStandardOutput =
        (in.standardInput && options_.output != OutputMode::kFile) || options_.output == OutputMode::kStandardOutput;
    // The debug text is many times the chunk: it goes into its file as it is
    // made, where the file is known before the text (not so for --in-place,
    // whose faulty texts go elsewhere) and is one that is only replaced.
    std::optional<OutputWriter> writer;
    if (options_.debug && !toStandardOutput && options_.output != OutputMode::kInPlace && WritableAsMade(targets_[i])) {
      writer.emplace(targets_[i], [this, i](std::string& why) {
        return options_.output != OutputMode::kDirectory || MakeParent(targets_[i], why);
      });
    }
    ChunkResult chunk = DecompileChunk(Bytes(data), in.standardInput ? "standard input" : in.path, settings,
                                       options_.lineEnd, options_.list, writer ? &*writer : nullptr, &data);
    r.status = chunk.status;
    r.messages = std::move(chunk.messages);
    // A partial text, or one that compiles to other code, is written, but
    // never in place of the compiled file.
    if (!WritesOutput(chunk.status)) return;
    if (chunk.written) {
      StagedOutput staged;
      if (!writer->Finish(staged, error)) {
        r.status = kResultCannotWrite;
        r.messages.push_back(error);
        return;
      }
      Staged(r, std::move(staged));
      return;
    }
    const bool faulty = chunk.status != kResultOk;
    // The text in parts, so that it is not copied once more to be joined.
    const std::vector<std::string_view> parts = chunk.Parts();

    if (toStandardOutput) {
      std::string text;
      for (const std::string_view part : parts) text += part;
      r.text = std::move(text);
      return;
    }
    const std::string target = faulty && options_.output == OutputMode::kInPlace
                                   ? in.path + (options_.suffix.empty() ? kDefaultSuffix : options_.suffix)
                                   : targets_[i];
    if (options_.output == OutputMode::kDirectory && !MakeParent(target, error)) {
      r.status = kResultCannotWrite;
      r.messages.push_back(error);
      return;
    }
    StagedOutput staged;
    if (!StageOutput(target, parts, staged, error)) {
      r.status = kResultCannotWrite;
      r.messages.push_back(error);
      return;
    }
    Staged(r, std::move(staged));
  }

  // An output that waits to be put in place.
  void Staged(FileResult& r, StagedOutput staged) {
    if (!staged.direct) {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++open_;
    }
    r.staged = std::move(staged);
  }

  bool MakeParent(const std::string& target, std::string& error) {
    const std::filesystem::path parent = FsPath(target).parent_path();
    if (parent.empty()) return true;
    const std::lock_guard<std::mutex> lock(directoryMutex_);
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (!ec) return true;
    error = "cannot create directory " + Utf8Path(parent) + ": " + ec.message();
    return false;
  }

  // On the calling thread, while the workers run: puts finished outputs in
  // place in input order, a group at a time, and reports each input after
  // its output is in place.
  void Emit() {
    std::size_t committed = 0;
    std::size_t ready = 0;
    std::size_t staged = 0;  // outputs to sync among inputs [committed, ready)
    Clock::time_point lastCommit = Clock::now();
    const std::size_t group = std::min(kCommitGroup, budget_);
    while (committed < inputs_.size()) {
      // Without workers, this thread decompiles as far as the open files allow.
      if (!helpers_) Work(false);
      bool full = false;  // no file may be opened before some are put in place
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kProgressEvery, [&] { return ready_ == inputs_.size() || done_[ready_]; });
        while (ready_ < inputs_.size() && done_[ready_]) ++ready_;
        full = open_ >= budget_;
      }
      for (; ready < ready_; ++ready) staged += results_[ready].staged ? 1 : 0;
      const auto now = Clock::now();
      if (ready > committed && (ready == inputs_.size() || staged == 0 || staged >= group || full ||
                                now - lastCommit >= kCommitEvery)) {
        Commit(committed, ready);
        committed = ready;
        staged = 0;
        lastCommit = now;
      }
      Progress(false);
    }
    Progress(true);
  }

  // Syncs the outputs of inputs [from, to) together, has them renamed into
  // place by the workers (by this thread when there are none), then reports
  // those inputs. Each thread names one temporary file at a time, just
  // before its rename, so a run killed meanwhile leaves at most one per job.
  void Commit(std::size_t from, std::size_t to) {
    std::vector<StagedOutput> staged;
    std::size_t open = 0;
    for (std::size_t i = from; i < to; ++i) {
      if (!results_[i].staged) continue;
      staged.push_back(std::move(*results_[i].staged));
      open += staged.back().direct ? 0 : 1;
    }
    SyncStaged(staged);
    if (!staged.empty()) {
      // Replacing a file costs the file system more than writing a new one,
      // so the renames go in parallel like the decompilations; but renames in
      // one directory wait for each other, so each thread takes a run of
      // outputs from one directory.
      std::map<std::string, PlaceRun> byDirectory;
      for (StagedOutput& output : staged) {
        if (output.error.empty()) byDirectory[output.target.substr(0, NameStart(output.target))].push_back(&output);
      }
      std::vector<PlaceRun> runs;
      for (auto& [directory, outputs] : byDirectory) {
        for (std::size_t at = 0; at < outputs.size(); at += kPlaceRun) {
          const auto first = outputs.begin() + static_cast<std::ptrdiff_t>(at);
          runs.emplace_back(first, first + static_cast<std::ptrdiff_t>(std::min(kPlaceRun, outputs.size() - at)));
        }
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        placing_ = &runs;
        placeNext_ = 0;
        placeDone_ = 0;
      }
      work_.notify_all();
      std::unique_lock<std::mutex> lock(mutex_);
      while (!helpers_ && placeNext_ < runs.size()) {
        const PlaceRun& run = runs[placeNext_++];
        lock.unlock();
        for (StagedOutput* output : run) PlaceStaged(*output);
        lock.lock();
        ++placeDone_;
      }
      changed_.wait(lock, [&] { return placeDone_ == runs.size(); });
      placing_ = nullptr;
    }
    if (open > 0) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        open_ -= open;
      }
      work_.notify_all();
    }

    auto put = staged.begin();
    for (std::size_t i = from; i < to; ++i) {
      FileResult& r = results_[i];
      if (r.staged) {
        if (!put->error.empty()) {
          if (r.status == kResultOk) failed_.fetch_add(1);
          r.status = MoreSerious(r.status, kResultCannotWrite);
          r.messages.push_back(put->error);
        }
        ++put;
      }
      if (r.text && !WriteStandardOutput(*r.text)) {
        if (r.status == kResultOk) failed_.fetch_add(1);
        r.status = MoreSerious(r.status, kResultCannotWrite);
        r.messages.push_back("cannot write standard output: " + outError_);
      }
      if (!r.messages.empty()) ClearProgress();
      for (const std::string& m : r.messages) {
        if (r.status == kExitOutOfMemory) {
          report_.OutOfMemory(inputs_[i].path);
        } else {
          report_.File(inputs_[i].path, m);
        }
      }
      status_ = MoreSerious(status_, r.status);
      if (r.skipped) {
        ++skipped_;
      } else if (r.status == kResultOk) {
        ++decompiled_;
      } else if (r.status == kResultStopped) {
        ++stopped_;
      } else if (r.status == kResultDiffers) {
        ++differ_;
      } else {
        ++failures_;
      }
      r = FileResult{};  // the text and messages are no longer needed
    }
    report_.stream().flush();
  }

  bool WriteStandardOutput(const std::string& text) {
    if (!outError_.empty()) return false;
    errno = 0;
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    out_.flush();
    if (out_.good()) return true;
    outError_ = errno != 0 ? std::strerror(errno) : "the stream failed";
    return false;
  }

  void Progress(bool last) {
    if (!options_.progress) return;
    const auto now = Clock::now();
    if (!last && now - lastProgress_ < kProgressEvery) return;
    lastProgress_ = now;
    if (last) {
      ClearProgress();
      return;
    }
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes_.load()) / seconds : 0;
    std::string line = "tavik: " + std::to_string(finished_.load()) + "/" +
                       std::to_string(inputs_.size() - notChunks_.load()) + " chunks, " + SizeText(rate) + "/s, " +
                       std::to_string(failed_.load()) + " failed";
    const std::size_t width = line.size();
    if (line.size() < progressWidth_) line.append(progressWidth_ - line.size(), ' ');
    progressWidth_ = width;
    report_.stream() << '\r' << line << std::flush;
    progressShown_ = true;
  }

  void ClearProgress() {
    if (!progressShown_) return;
    report_.stream() << '\r' << std::string(progressWidth_, ' ') << '\r';
    progressShown_ = false;
    progressWidth_ = 0;
  }

  void Summary() {
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const std::size_t chunks = inputs_.size() - skipped_;
    std::string line = "tavik: " + std::to_string(chunks) + (chunks == 1 ? " chunk, " : " chunks, ") +
                       std::to_string(decompiled_) + " decompiled";
    if (stopped_ > 0) line += ", " + std::to_string(stopped_) + " stopped early";
    if (differ_ > 0) line += ", " + std::to_string(differ_) + " compile to other code";
    if (failures_ > 0) line += ", " + std::to_string(failures_) + " failed";
    char tail[64];
    std::snprintf(tail, sizeof tail, " in %.2f s", seconds);
    line += "; " + SizeText(static_cast<double>(bytes_.load())) + tail;
    report_.Line(line);
    report_.stream().flush();
  }

  const std::vector<BatchInput> inputs_;
  BatchOptions options_;
  std::ostream& out_;
  Reporter& report_;
  std::vector<std::string> targets_;
  std::vector<FileResult> results_;  // each written by one worker, then read by Emit once done

  std::mutex mutex_;  // guards what follows, up to the progress counters
  std::condition_variable changed_;  // to Emit: the next input is done, or the last output of a group is placed
  std::condition_variable work_;     // to the workers: outputs to place, or the end of the batch
  std::vector<bool> done_;
  std::size_t nextInput_ = 0;
  std::size_t ready_ = 0;  // inputs [0, ready_) are done
  std::size_t doneCount_ = 0;  // inputs that are done
  std::vector<PlaceRun>* placing_ = nullptr;
  std::size_t placeNext_ = 0;
  std::size_t placeDone_ = 0;
  bool ending_ = false;
  std::size_t open_ = 0;  // staged outputs whose files are open
  const std::size_t budget_ = OpenFileBudget();
  std::mutex directoryMutex_;

  // For the progress line, counted as the workers finish.
  std::atomic<std::size_t> finished_{0};
  std::atomic<std::size_t> notChunks_{0};
  std::atomic<std::size_t> failed_{0};
  std::atomic<std::uint64_t> bytes_{0};

  // Emit's own.
  bool helpers_ = false;  // workers run; else this thread does their work
  Clock::time_point start_;
  Clock::time_point lastProgress_;
  bool progressShown_ = false;
  std::size_t progressWidth_ = 0;
  std::string outError_;  // why standard output failed; once it has, nothing more is written there
  int status_ = kResultOk;
  std::size_t decompiled_ = 0;
  std::size_t stopped_ = 0;
  std::size_t differ_ = 0;
  std::size_t failures_ = 0;
  std::size_t skipped_ = 0;
};

}  // namespace

int RunBatch(std::vector<BatchInput> inputs, const BatchOptions& options, std::ostream& out, Reporter& report) {
  Batch batch(std::move(inputs), options, out, report);
  return batch.Run();
}

int RunBatch(const std::vector<std::string>& operands, const BatchOptions& options, std::ostream& out,
             std::ostream& err) {
  Reporter report(err);
  return RunBatch(CollectInputs(operands), options, out, report);
}

}  // namespace tavik
