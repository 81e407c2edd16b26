// A stand-in command interpreter for tests: it records what it was started with in the
// file RECORD.ARGS of the current directory, then acts on its arguments.
//
// The record is a sequence of NUL-terminated entries, each a letter and a value:
//   A<argument>   every argv entry, argv[0] first
//   E<string>     every environment string, in order
//   S<name>=<disposition>   INT, QUIT, TSTP, PIPE: default, ignored or caught
//   M<count>      how many signals its mask blocks
//   P<hex>        the SigIgn mask of its parent, from /proc
//   F<fd>=<link>  every open descriptor and what it refers to
//
// Arguments it acts on, in order (any other argument, "/C" included, is only recorded):
//   out:TEXT  writes TEXT to standard output     err:TEXT  writes TEXT to standard error
//             (\r, \n, \t and \b in TEXT stand for those bytes)
//   kill-parent:INT|USR1  sends that signal to its parent
//   exit:N    ends with status N at once
// An argument that holds blanks (a command text) is split into words first.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

void entry(std::string& record, char kind, const std::string& value) {
  record += kind;
  record += value;
  record += '\0';
}

std::string disposition(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  if (current.sa_handler == SIG_DFL) return "default";
  if (current.sa_handler == SIG_IGN) return "ignored";
  return "caught";
}

std::string parentIgnored() {
  std::ifstream status("/proc/" + std::to_string(getppid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 7));
  }
  return "unknown";
}

void recordDescriptors(std::string& record) {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return;
  const int own = dirfd(directory);
  while (const dirent* item = readdir(directory)) {
    if (item->d_name[0] == '.') continue;
    if (std::atoi(item->d_name) == own) continue;
    char link[256] = {};
    const std::string path = std::string("/proc/self/fd/") + item->d_name;
    if (readlink(path.c_str(), link, sizeof link - 1) < 0) continue;
    entry(record, 'F', std::string(item->d_name) + "=" + link);
  }
  closedir(directory);
}

// Writes TEXT with the escapes \r, \n, \t and \b made into their bytes.
void put(int fd, const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      bytes += next == 'r'   ? '\r'
               : next == 'n' ? '\n'
               : next == 't' ? '\t'
               : next == 'b' ? '\b'
                             : next;
    } else {
      bytes += text[i];
    }
  }
  if (write(fd, bytes.data(), bytes.size()) < 0) std::exit(90);
}

}  // namespace

int main(int argc, char** argv) {
  std::string record;
  for (int i = 0; i < argc; ++i) entry(record, 'A', argv[i]);
  for (char** e = environ; *e != nullptr; ++e) entry(record, 'E', *e);
  entry(record, 'S', "INT=" + disposition(SIGINT));
  entry(record, 'S', "QUIT=" + disposition(SIGQUIT));
  entry(record, 'S', "TSTP=" + disposition(SIGTSTP));
  entry(record, 'S', "PIPE=" + disposition(SIGPIPE));
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  int blocked = 0;
  for (int signal = 1; signal < NSIG; ++signal) blocked += sigismember(&mask, signal) == 1;
  entry(record, 'M', std::to_string(blocked));
  entry(record, 'P', parentIgnored());
  recordDescriptors(record);
  {
    std::ofstream file("RECORD.ARGS", std::ios::binary | std::ios::trunc);
    file << record;
    if (!file) return 91;
  }

  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    std::istringstream split(argv[i]);
    std::string word;
    while (split >> word) words.push_back(word);
  }
  for (const auto& word : words) {
    if (word.rfind("out:", 0) == 0) put(1, word.substr(4));
    if (word.rfind("err:", 0) == 0) put(2, word.substr(4));
    if (word == "kill-parent:INT") kill(getppid(), SIGINT);
    if (word == "kill-parent:USR1") kill(getppid(), SIGUSR1);
    if (word.rfind("exit:", 0) == 0) return std::atoi(word.c_str() + 5);
  }
  return 0;
}
