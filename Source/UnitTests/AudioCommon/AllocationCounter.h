#pragma once

// Counts the allocations the calling thread makes between Start and Stop, through this test
// program's replacement of the global operator new.
namespace AllocationCounter
{
void Start();
int Stop();
} // namespace AllocationCounter
