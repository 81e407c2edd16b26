// How each interface to the system is put in force: the system's own layer, unless a
// test, a fuzz target or a benchmark puts another in its place for a while. Each
// interface's header declares its slot and an accessor; its posix_*.cpp defines the
// system's layer and sets the slot to it before anything runs.
#pragma once

namespace vorak::platform {

// The layer in force for `Interface`.
template <typename Interface>
class InForce {
 public:
  static Interface& layer() { return *slot; }

  // Never null: the system's own layer, or a replacement of it.
  static Interface* slot;
};

// Puts `replacement` in force for `Interface` for its lifetime; the layer before it
// comes back at its end.
template <typename Interface>
class Replaced {
 public:
  explicit Replaced(Interface& replacement) : previous_(InForce<Interface>::slot) {
    InForce<Interface>::slot = &replacement;
  }
  ~Replaced() { InForce<Interface>::slot = previous_; }
  Replaced(const Replaced&) = delete;
  Replaced& operator=(const Replaced&) = delete;

 private:
  Interface* previous_;
};

}  // namespace vorak::platform
