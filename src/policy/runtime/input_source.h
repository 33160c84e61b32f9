// Where the value of a declared input comes from, asked in priority order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "policy/lang/input.h"
#include "policy/runtime/evaluation_data.h"

// Thread-safety: immutable once made, safe to share.
namespace ovpolicy::policy::runtime {

/// A shared input value.
using InputPtr = std::shared_ptr<const lang::Input>;

/// One source of input values.
class InputSource {
 public:
  virtual ~InputSource() = default;
  /// The input `name` from this source, or null.
  virtual InputPtr LoadInput(std::string_view name) const = 0;
  /// The source's name.
  virtual std::string Name() const = 0;
  /// Higher priorities are asked first.
  virtual int Priority() const = 0;
};

/// A shared input source.
using InputSourcePtr = std::shared_ptr<const InputSource>;

/// Reads inputs from environment variables named by a prefix and the input's name. The
/// environment is read only while the engine is built, on that thread.
class EnvironmentInputLoader {
 public:
  /// A loader of variables whose names start with `prefix`.
  explicit EnvironmentInputLoader(std::string prefix) : prefix_(std::move(prefix)) {}
  /// The prefix.
  const std::string& GetPrefix() const { return prefix_; }
  /// A `StringInput` of the variable PREFIX+`name` when it is set (even to the empty text),
  /// else null.
  InputPtr LoadInputForVariable(std::string_view name) const;

 private:
  std::string prefix_;
};

/// The inputs given for one policy set ("PolicySetMetadata", 100).
class PolicySetInputSource final : public InputSource {
 public:
  explicit PolicySetInputSource(std::shared_ptr<const InputMap> inputs)
      : inputs_(std::move(inputs)) {}
  InputPtr LoadInput(std::string_view name) const override;
  std::string Name() const override { return "PolicySetMetadata"; }
  int Priority() const override { return 100; }

 private:
  std::shared_ptr<const InputMap> inputs_;
};

/// The inputs given for every policy set ("GlobalInputs", 75).
class GlobalInputSource final : public InputSource {
 public:
  explicit GlobalInputSource(std::shared_ptr<const InputMap> inputs) : inputs_(std::move(inputs)) {}
  InputPtr LoadInput(std::string_view name) const override;
  std::string Name() const override { return "GlobalInputs"; }
  int Priority() const override { return 75; }

 private:
  std::shared_ptr<const InputMap> inputs_;
};

/// The environment ("EnvironmentVariable", 50).
class EnvVarInputSource final : public InputSource {
 public:
  explicit EnvVarInputSource(EnvironmentInputLoader loader) : loader_(std::move(loader)) {}
  InputPtr LoadInput(std::string_view name) const override {
    return loader_.LoadInputForVariable(name);
  }
  std::string Name() const override { return "EnvironmentVariable"; }
  int Priority() const override { return 50; }

 private:
  EnvironmentInputLoader loader_;
};

/// The declared default ("DefaultValue", 0): supplies nothing; `PrepareInput` applies it.
class DefaultValueInputSource final : public InputSource {
 public:
  InputPtr LoadInput(std::string_view) const override { return nullptr; }
  std::string Name() const override { return "DefaultValue"; }
  int Priority() const override { return 0; }
};

/// Asks its sources in order of descending priority.
class InputResolver {
 public:
  /// A resolver over a copy of `sources`, sorted by descending priority.
  explicit InputResolver(std::vector<InputSourcePtr> sources);
  /// The first input `name` that a source gives, or null.
  InputPtr Resolve(std::string_view name) const;
  /// The sources, in the order they are asked.
  const std::vector<InputSourcePtr>& Sources() const { return sources_; }

 private:
  std::vector<InputSourcePtr> sources_;
};

/// The resolver over the set's inputs, the global inputs, the environment (no prefix: the
/// variable named exactly like the input) and the default source. A null map counts as empty.
InputResolver NewStandardInputResolverWithGlobalInputs(
    std::shared_ptr<const InputMap> policySetInputs, std::shared_ptr<const InputMap> globalInputs);

}  // namespace ovpolicy::policy::runtime
