// Test support: the graph of an engine, so tests can add a failing node to it.
#pragma once

#include "policy/engine.h"
#include "policy/runtime/evaluation_data.h"

// Thread-safety: for tests, on the test's thread while no evaluation runs.
namespace ovpolicy::policy::testing {

/// The engine's graph (null when `New` built none). Only tests change it; the evaluations after
/// a change walk the graph as changed.
runtime::EvalGraph* EngineGraph(const Engine& engine);

}  // namespace ovpolicy::policy::testing
