// The record one policy test file decodes into, and the blocks inside it.
#pragma once

// Thread-safety: a record is built once by the decoder and only read afterwards.

#include <optional>
#include <string>
#include <vector>

#include "value/typed_value.h"
#include "vyr/body.h"
#include "vyr/range.h"
#include "vyr/vyrdecode/record.h"

namespace ovpolicy::test::configs {

/// The `orvane_config` block of `policytest`: accepted, and read by nothing.
struct OrvaneConfig {
  std::string RequiredVersion;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<OrvaneConfig> DecodeFields();
};

/// The `plugins` block: each attribute names one plugin and gives its settings.
struct PluginsBlock {
  vyr::Attributes Plugins;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<PluginsBlock> DecodeFields();
};

/// The `policytest` block.
struct PolicyTestBlock {
  std::optional<configs::OrvaneConfig> OrvaneConfig;
  std::optional<configs::PluginsBlock> PluginsBlock;
  std::vector<std::string> Targets;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<PolicyTestBlock> DecodeFields();
};

/// The `locals` block: one local value per attribute.
struct LocalsBlock {
  vyr::Attributes Locals;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<LocalsBlock> DecodeFields();
};

/// An `inputs` block: one policy input value per attribute.
struct InputsBlock {
  vyr::Attributes Inputs;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<InputsBlock> DecodeFields();
};

/// A mocked resource and the outcome expected for it.
struct Resource {
  vyr::Range DefRange;
  vyr::Range TypeRange;
  std::string Type;
  vyr::Range TypeLabelRange;
  std::string Name;
  vyr::Range NameLabelRange;
  std::optional<configs::InputsBlock> InputsBlock;
  bool ExpectFailure = false;
  vyr::Range ExpectFailureRange;
  bool Skip = false;
  std::shared_ptr<const vyr::Attribute> Attrs;
  value::TypedValue Meta;
  std::shared_ptr<const vyr::Attribute> PriorAttrs;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<Resource> DecodeFields();
};

/// A mocked provider and the outcome expected for it.
struct Provider {
  vyr::Range DefRange;
  vyr::Range TypeRange;
  std::string Type;
  vyr::Range TypeLabelRange;
  std::string Name;
  vyr::Range NameLabelRange;
  std::optional<configs::InputsBlock> InputsBlock;
  bool ExpectFailure = false;
  vyr::Range ExpectFailureRange;
  std::shared_ptr<const vyr::Attribute> Attrs;
  value::TypedValue Meta;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<Provider> DecodeFields();
};

/// A mocked module call and the outcome expected for it.
struct Module {
  vyr::Range DefRange;
  vyr::Range TypeRange;
  std::string Source;
  vyr::Range SourceLabelRange;
  std::string Name;
  vyr::Range NameLabelRange;
  std::optional<configs::InputsBlock> InputsBlock;
  bool ExpectFailure = false;
  vyr::Range ExpectFailureRange;
  std::shared_ptr<const vyr::Attribute> Attrs;
  value::TypedValue Meta;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<Module> DecodeFields();
};

/// A mocked data source answering the policies' lookups.
struct Datasource {
  vyr::Range DefRange;
  vyr::Range TypeRange;
  std::string Type;
  vyr::Range TypeLabelRange;
  std::string Name;
  vyr::Range NameLabelRange;
  std::shared_ptr<const vyr::Attribute> Attrs;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<Datasource> DecodeFields();
};

/// One decoded policy test file.
struct TestFile {
  std::optional<configs::PolicyTestBlock> PolicyTestBlock;
  std::optional<configs::LocalsBlock> LocalsBlock;
  std::optional<configs::InputsBlock> InputsBlock;
  std::vector<Resource> Resources;
  std::vector<Provider> Providers;
  std::vector<Module> Modules;
  std::vector<Datasource> Datasources;
  /// The decoder's field table.
  static vyr::vyrdecode::RecordFields<TestFile> DecodeFields();
};

}  // namespace ovpolicy::test::configs
