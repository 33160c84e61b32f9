// The commands that run from the command module, one line each: the name, the one-line summary
// that listings show without loading the module, and the class the module makes over the
// shared streams (constructed as `Class(const meta::streams::Streams&)`). The program reads only
// the first two; module/module.cpp includes the classes' headers.
#pragma once

#define OVPOLICY_MODULE_COMMANDS(X)                                                   \
  X("test", "Test Orvane Policy files.", ::ovpolicy::test::Command)                  \
  X("validate", "Validate Orvane policies configuration files.", ::ovpolicy::validate::Command)
