// One pool of worker threads for the whole process, sized by the cores this
// process may use. Work is offered, never handed over: the thread that
// starts a batch always runs it too, and idle workers join in. So nested
// batches (a sheet task that splits its sheet into chunks) cannot deadlock,
// and the process never runs more threads than it has cores, however deep
// the nesting.
#pragma once
#include <stdint.h>

// Cores this process may run on: the affinity mask, lowered by a cgroup CPU
// quota (v2 cpu.max, or v1 cfs_quota_us); at least 1. Computed once.
uint32_t pool_cores(void);

// Runs fn(ctx, i) for every i in [0, count), on this thread and on up to
// `max_threads - 1` idle workers (0 = as many as there are cores), and
// returns once every call has returned. Calls for different i may run at
// the same time and in any order.
void pool_parallel_for(uint32_t count, void (*fn)(void *ctx, uint32_t i), void *ctx,
                       uint32_t max_threads = 0);

// An offer of help with work the caller goes on producing: up to `helpers`
// idle workers each run fn(ctx) once. fn must return by itself once the
// caller has told it (through ctx) that no more work comes; pool_help_end
// withdraws the offer from workers that have not taken it and waits for
// those that have. The record stays put from begin to end; its fields
// belong to the pool.
struct PoolHelp {
    void (*fn)(void *ctx);
    void *ctx;
    uint32_t wanted;   // helpers that may still take the offer
    uint32_t running;  // helpers inside fn
    PoolHelp *next;    // in the pool's list while wanted > 0
};
void pool_help_begin(PoolHelp *h, uint32_t helpers, void (*fn)(void *ctx), void *ctx);
void pool_help_end(PoolHelp *h);
