// Decorators of the file interfaces and of the process: each hands every call on to the
// layer it wraps (the one in force when it was made, unless it is given another), so
// that a fault layer or a watch over it overrides only the calls it changes.
#pragma once

#include <cstdlib>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vorak::testing {

// Derive from this and override single calls; an override reaches the wrapped layer through the
// base method or inner(). The calls are forwarded one by one, so changing one leaves its siblings
// as they were.
class FilesDecorator : public platform::Files {
 public:
  // The default is evaluated at each construction, so a decorator made while another is in force
  // wraps that one, and layers stack.
  explicit FilesDecorator(platform::Files& inner = platform::files()) : inner_(inner) {}

  // `delivered` is filled by the inner layer through the caller's own reference. An override that
  // answers without forwarding has to set it itself.
  platform::Status readFile(const platform::Descriptor& file, char* buffer, std::size_t size,
                            std::size_t& delivered) override {
    return inner_.readFile(file, buffer, size, delivered);
  }
  // Does not pass through readFile, so a fault meant for all reads has to override both.
  platform::Status readFileAt(const platform::Descriptor& file, std::int64_t offset, char* buffer,
                              std::size_t size, std::size_t& delivered) override {
    return inner_.readFileAt(file, offset, buffer, size, delivered);
  }
  // As with reads, an override can pass a smaller `size` on to get a short write, and `stored`
  // then tells what the inner layer took.
  platform::Status writeFile(const platform::Descriptor& file, const char* bytes, std::size_t size,
                             std::size_t& stored) override {
    return inner_.writeFile(file, bytes, size, stored);
  }
  platform::Status writeFileAt(const platform::Descriptor& file, std::int64_t offset,
                               const char* bytes, std::size_t size, std::size_t& stored) override {
    return inner_.writeFileAt(file, offset, bytes, size, stored);
  }
  platform::Status truncateFile(const platform::Descriptor& file) override {
    return inner_.truncateFile(file);
  }
  // Forwarded apart from truncateFile, which takes no length; a watch over shrinking files needs
  // both.
  platform::Status cutFileAt(const platform::Descriptor& file, std::int64_t length) override {
    return inner_.cutFileAt(file, length);
  }
  // Covers files only; directories are synced through DirectoriesDecorator::syncDirectory.
  platform::Status syncFile(const platform::Descriptor& file) override {
    return inner_.syncFile(file);
  }
  platform::Status handleIdentity(const platform::Descriptor& file,
                                  platform::FileIdentity& identity) override {
    return inner_.handleIdentity(file, identity);
  }
  platform::Status firstHole(const platform::Descriptor& file, std::int64_t& at) override {
    return inner_.firstHole(file, at);
  }
  // Later calls on `copy` arrive with another Descriptor object, so a watch that tells files apart
  // by descriptor has to take note of it here.
  platform::Status duplicateHandle(const platform::Descriptor& file,
                                   platform::Descriptor& copy) override {
    return inner_.duplicateHandle(file, copy);
  }
  // The descriptor is not const here, so the inner layer can change it. An override that fails
  // without forwarding leaves it as it was, still the caller's to close.
  platform::Status closeFile(platform::Descriptor& file) override { return inner_.closeFile(file); }

  // The layer it wraps.
  platform::Files& inner() { return inner_; }

 private:
  // Not owned: the wrapped layer must outlive this object. Being a reference, it also cannot be
  // pointed at another layer later.
  platform::Files& inner_;
};

// Sees only the calls that name a path. Once a descriptor is handed out, reads, writes and the
// close go through the Files interface, so a fault in those belongs in a FilesDecorator.
class PathsDecorator : public platform::Paths {
 public:
  explicit PathsDecorator(platform::Paths& inner = platform::paths()) : inner_(inner) {}

  platform::Status openForReading(const std::string& path, platform::Descriptor& file) override {
    return inner_.openForReading(path, file);
  }
  platform::Status openForWriting(const std::string& path, platform::Descriptor& file) override {
    return inner_.openForWriting(path, file);
  }
  platform::Status createFile(const std::string& path, platform::Descriptor& file) override {
    return inner_.createFile(path, file);
  }
  // Separate from createFile, so a fault in creating files has to override both to catch either
  // way.
  platform::Status createNewFile(const std::string& path, platform::Descriptor& file) override {
    return inner_.createNewFile(path, file);
  }
  platform::Status openEntryForReading(const std::string& path,
                                       platform::Descriptor& file) override {
    return inner_.openEntryForReading(path, file);
  }
  platform::Status fileIdentity(const std::string& path,
                                platform::FileIdentity& identity) override {
    return inner_.fileIdentity(path, identity);
  }
  // Asks about a path, as fileIdentity does, while FilesDecorator::handleIdentity asks about an
  // open descriptor; each is overridden on its own.
  platform::Status entryIdentity(const std::string& path,
                                 platform::FileIdentity& identity) override {
    return inner_.entryIdentity(path, identity);
  }
  platform::Status removeFile(const std::string& path) override { return inner_.removeFile(path); }
  // Both paths are plain strings, so swapping them would still compile; the order is `from`, then
  // `to`.
  platform::Status renameFile(const std::string& from, const std::string& to) override {
    return inner_.renameFile(from, to);
  }

 private:
  platform::Paths& inner_;
};

class DirectoriesDecorator : public platform::Directories {
 public:
  explicit DirectoriesDecorator(platform::Directories& inner = platform::directories())
      : inner_(inner) {}

  platform::Status currentDirectory(std::string& directory) override {
    return inner_.currentDirectory(directory);
  }
  // Answers with a FoundName, not a Status, and passes `known` on as it came, null included.
  platform::FoundName findFile(const std::string& path,
                               const platform::KnownDirectory* known) override {
    return inner_.findFile(path, known);
  }
  platform::Status lockDirectory(const std::string& directory,
                                 platform::Descriptor& lock) override {
    return inner_.lockDirectory(directory, lock);
  }
  platform::Status syncDirectory(const std::string& directory) override {
    return inner_.syncDirectory(directory);
  }

 private:
  platform::Directories& inner_;
};

// The calls here have no Status to fail with: an override reports through the returned value or,
// for the three exits, by how it ends.
class ProcessDecorator : public platform::Process {
 public:
  explicit ProcessDecorator(platform::Process& inner = platform::process()) : inner_(inner) {}

  std::vector<std::string> environment() override { return inner_.environment(); }
  std::string executableDirectory() override { return inner_.executableDirectory(); }
  platform::SystemVersion systemVersion() override { return inner_.systemVersion(); }
  // The inner layer gets the caller's `output` itself, so its pieces do not pass through this
  // class. An override that wants to see or change them has to hand on a function of its own.
  platform::SpawnOutcome runProgram(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::function<void(std::string_view)>& output) override {
    return inner_.runProgram(program, arguments, output);
  }
  // Each end is the inner layer's; none comes back.
  [[noreturn]] void exitProcess(int status) override {
    inner_.exitProcess(status);
    // Reached only if the inner layer returns after all; running off the end of a noreturn
    // function would be undefined. An exception thrown by the inner layer passes through and skips
    // this line.
    std::abort();
  }
  [[noreturn]] void exitByInterrupt() override {
    inner_.exitByInterrupt();
    std::abort();
  }
  [[noreturn]] void exitBySignal(int signal) override {
    inner_.exitBySignal(signal);
    std::abort();
  }

 private:
  // Must outlive the decorator, which does not own it.
  platform::Process& inner_;
};

}  // namespace vorak::testing
