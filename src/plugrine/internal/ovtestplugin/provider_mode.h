// ovtestplugin --provider: a provider plugin whose schema procedure serves a prepared answer.
#pragma once

namespace ovpolicy::plugrine::testplugin {

/// Runs as a provider. Arguments after "--provider": [--version N] [--pad BYTES] FILE, where
/// FILE holds "never", "unimplemented" or a GetProviderSchema.Response in text format, --pad
/// adds a provider_meta block description of BYTES bytes and --version forces the announced
/// version. Returns the exit code.
int RunProvider(int argc, char** argv);

}  // namespace ovpolicy::plugrine::testplugin
