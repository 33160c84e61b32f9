/*
 * Tells the decoder how each block of a policy test file fills its record: every DecodeFields
 * returns a table that pairs names in the file with member pointers. Decoding starts at the
 * TestFile table and descends through its BlockField entries, each member's type supplying the
 * table for the next level. In a table without a RemainField, a name that has no entry is
 * rejected, so a new argument takes both a member in the header and an entry here.
 */
#include "test/configs/test_file.h"

#include "vyr/vyrdecode/decode.h"

namespace ovpolicy::test::configs {

namespace vd = vyr::vyrdecode;

vd::RecordFields<OrvaneConfig> OrvaneConfig::DecodeFields() {
  return {vd::OptionalField("required_version", &OrvaneConfig::RequiredVersion)};
}

vd::RecordFields<PluginsBlock> PluginsBlock::DecodeFields() {
  // RemainField collects the attributes that no other entry claims, so plugin names need no
  // declaration. They stay unevaluated here, and a bad setting is reported only when PluginSources
  // reads them.
  return {vd::RemainField(&PluginsBlock::Plugins)};
}

vd::RecordFields<PolicyTestBlock> PolicyTestBlock::DecodeFields() {
  return {vd::BlockField("orvane_config", &PolicyTestBlock::OrvaneConfig),
          vd::BlockField("plugins", &PolicyTestBlock::PluginsBlock),
          vd::OptionalField("targets", &PolicyTestBlock::Targets)};
}

vd::RecordFields<LocalsBlock> LocalsBlock::DecodeFields() {
  return {vd::RemainField(&LocalsBlock::Locals)};
}

vd::RecordFields<InputsBlock> InputsBlock::DecodeFields() {
  return {vd::RemainField(&InputsBlock::Inputs)};
}

vd::RecordFields<Resource> Resource::DecodeFields() {
  // Labels are matched by position: in `resource "t_a" "one"` the first gives Type and the second
  // Name, so the order of these entries matters. Attrs and PriorAttrs keep the attribute for later
  // evaluation, while Meta becomes a value during decoding.
  return {vd::DefRangeField(&Resource::DefRange),
          vd::TypeRangeField(&Resource::TypeRange),
          vd::LabelField("type", &Resource::Type),
          vd::LabelRangeField("type", &Resource::TypeLabelRange),
          vd::LabelField("name", &Resource::Name),
          vd::LabelRangeField("name", &Resource::NameLabelRange),
          vd::BlockField("inputs", &Resource::InputsBlock),
          vd::OptionalField("expect_failure", &Resource::ExpectFailure),
          vd::AttrValueRangeField("expect_failure", &Resource::ExpectFailureRange),
          vd::OptionalField("skip", &Resource::Skip),
          vd::OptionalField("attrs", &Resource::Attrs),
          vd::OptionalField("meta", &Resource::Meta),
          vd::OptionalField("prior_attrs", &Resource::PriorAttrs)};
}

vd::RecordFields<Provider> Provider::DecodeFields() {
  // There is no entry for `skip` or `prior_attrs`, so `skip = true` in a provider block is an
  // unsupported argument.
  return {vd::DefRangeField(&Provider::DefRange),
          vd::TypeRangeField(&Provider::TypeRange),
          vd::LabelField("type", &Provider::Type),
          vd::LabelRangeField("type", &Provider::TypeLabelRange),
          vd::LabelField("name", &Provider::Name),
          vd::LabelRangeField("name", &Provider::NameLabelRange),
          vd::BlockField("inputs", &Provider::InputsBlock),
          vd::OptionalField("expect_failure", &Provider::ExpectFailure),
          vd::AttrValueRangeField("expect_failure", &Provider::ExpectFailureRange),
          vd::OptionalField("attrs", &Provider::Attrs),
          vd::OptionalField("meta", &Provider::Meta)};
}

vd::RecordFields<Module> Module::DecodeFields() {
  return {vd::DefRangeField(&Module::DefRange),
          vd::TypeRangeField(&Module::TypeRange),
          vd::LabelField("source", &Module::Source),
          vd::LabelRangeField("source", &Module::SourceLabelRange),
          vd::LabelField("name", &Module::Name),
          vd::LabelRangeField("name", &Module::NameLabelRange),
          vd::BlockField("inputs", &Module::InputsBlock),
          vd::OptionalField("expect_failure", &Module::ExpectFailure),
          vd::AttrValueRangeField("expect_failure", &Module::ExpectFailureRange),
          vd::OptionalField("attrs", &Module::Attrs),
          vd::OptionalField("meta", &Module::Meta)};
}

vd::RecordFields<Datasource> Datasource::DecodeFields() {
  // A data block supplies values to other cases and is not a case itself, hence no inputs or
  // expected failure.
  return {vd::DefRangeField(&Datasource::DefRange),
          vd::TypeRangeField(&Datasource::TypeRange),
          vd::LabelField("type", &Datasource::Type),
          vd::LabelRangeField("type", &Datasource::TypeLabelRange),
          vd::LabelField("name", &Datasource::Name),
          vd::LabelRangeField("name", &Datasource::NameLabelRange),
          vd::OptionalField("attrs", &Datasource::Attrs)};
}

vd::RecordFields<TestFile> TestFile::DecodeFields() {
  // The member type decides how often a block may occur: an optional takes one, so a second
  // `policytest` is an error, while a vector gathers repeats in file order.
  return {vd::BlockField("policytest", &TestFile::PolicyTestBlock),
          vd::BlockField("locals", &TestFile::LocalsBlock),
          vd::BlockField("inputs", &TestFile::InputsBlock),
          vd::BlockField("resource", &TestFile::Resources),
          vd::BlockField("provider", &TestFile::Providers),
          vd::BlockField("module", &TestFile::Modules),
          vd::BlockField("data", &TestFile::Datasources)};
}

}  // namespace ovpolicy::test::configs
