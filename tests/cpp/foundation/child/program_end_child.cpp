// A program that ends while its keyring thread is busy with the token store,
// as the editor and the test programs may: the store's self-test waits on a
// keyring that answers late, then the store opens its key file and reads it
// for a while, reading the user data folder again and again. The exit must
// wait for that work: it writes "finished" into the folder given once it
// has run to its end.
//
//   quorvel-program-end-child FOLDER app    returns from main, where its
//                                            application object goes
//   quorvel-program-end-child FOLDER exit   calls exit while the
//                                            application object is still there
//   quorvel-program-end-child FOLDER once   ends its threads by hand, twice,
//                                            then hands over a thread: prints
//                                            what each step found, and at
//                                            exit, how often each thread was
//                                            hurried

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "foundation/background_threads.h"
#include "foundation/keyring_thread.h"
#include "foundation/secure_storage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers after a while, with a failure: the store falls back to its file.
class LateKeyring : public quorvel::Keyring {
 public:
  void store(const std::string&, const std::string&, const std::string&) override { late(); }
  std::optional<std::string> read(const std::string&, const std::string&) override { late(); }
  void remove(const std::string&, const std::string&) override { late(); }

 private:
  [[noreturn]] static void late() {
    std::this_thread::sleep_for(200ms);
    throw std::runtime_error("no keyring here");
  }
};

void mark(const fs::path& file) { std::ofstream(file) << "yes"; }

int run(const fs::path& folder, bool by_return, int argc, char** argv) {
  // The keyring thread's event loop needs one.
  QCoreApplication app(argc, argv);
  quorvel::KeyringThread::instance().post([folder] {
    mark(folder / "started");
    quorvel::SecureStorage storage("ProgramEndChild", std::make_shared<LateKeyring>());
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < until) {
      if (storage.key_file().empty()) return;
      storage.get_password("auth_token");
    }
    mark(folder / "finished");
  });
  // Ends as soon as the work is under way.
  while (!fs::exists(folder / "started")) std::this_thread::sleep_for(1ms);
  if (!by_return) std::exit(0);
  return 0;
}

// A thread that runs until it is hurried, counting its hurries.
struct HurriedThread {
  std::atomic<bool> hurried{false};
  std::atomic<int> hurries{0};
  QThread* thread = QThread::create([this] {
    while (!hurried) std::this_thread::sleep_for(1ms);
  });
  std::function<void()> hurry() {
    return [this] {
      ++hurries;
      hurried = true;
    };
  }
};

HurriedThread* early = nullptr;
HurriedThread* late = nullptr;

void print_hurries() { std::printf("at exit: hurried %d and %d times\n", early->hurries.load(), late->hurries.load()); }

int end_twice(int argc, char** argv) {
  early = new HurriedThread;
  late = new HurriedThread;
  // Registered before the end's own hooks: runs after them.
  std::atexit(&print_hurries);
  QCoreApplication app(argc, argv);
  early->thread->start();
  quorvel::wait_at_program_end(early->thread, early->hurry());
  quorvel::end_background_threads();
  std::printf("first end: hurried %d times, finished %d\n", early->hurries.load(), int(early->thread->isFinished()));
  quorvel::end_background_threads();
  std::printf("second end: hurried %d times\n", early->hurries.load());
  late->thread->start();
  quorvel::wait_at_program_end(late->thread, late->hurry());
  std::printf("handed over after the end: hurried %d times, finished %d\n", late->hurries.load(),
              int(late->thread->isFinished()));
  quorvel::end_background_threads();
  std::printf("third end: hurried %d times\n", late->hurries.load());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[2], "once") == 0) return end_twice(argc, argv);
  if (argc != 3 || (std::strcmp(argv[2], "app") != 0 && std::strcmp(argv[2], "exit") != 0)) {
    std::fprintf(stderr, "usage: %s <folder> app|exit|once (the foundation tests start it)\n", argv[0]);
    return 1;
  }
  return run(argv[1], std::strcmp(argv[2], "app") == 0, argc, argv);
}
