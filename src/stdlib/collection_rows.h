// The collection rows of the standard library, one maker per function.
#pragma once

#include "stdlib/param.h"

// Thread-safety: stateless functions; safe from any thread.
namespace ovpolicy::stdlib {

// Sequences (sequences.cpp).
FunctionPtr MakeLength();
FunctionPtr MakeElement();
FunctionPtr MakeCoalesceList();
FunctionPtr MakeCompact();
FunctionPtr MakeReverse();
FunctionPtr MakeSlice();

// Sequences built from others (sequence_builders.cpp).
FunctionPtr MakeChunkList();
FunctionPtr MakeFlatten();
FunctionPtr MakeConcat();
FunctionPtr MakeRange();
FunctionPtr MakeSort();

// Maps and objects (maps.cpp).
FunctionPtr MakeKeys();
FunctionPtr MakeValues();
FunctionPtr MakeMerge();
FunctionPtr MakeZipMap();

// Membership and sets (sets.cpp).
FunctionPtr MakeContains();
FunctionPtr MakeDistinct();
FunctionPtr MakeSetProduct();
FunctionPtr MakeSetUnion();
FunctionPtr MakeSetIntersection();
FunctionPtr MakeSetSubtract();

}  // namespace ovpolicy::stdlib
