// The process-wide worker pool. Workers are plain pthreads started on first
// need (std::thread would abort the process with exceptions off); a thread
// that cannot be started is simply not used, since every batch is finished
// by the thread that started it whatever help arrives.
#include "thread_pool.h"

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

struct Pool {
    pthread_mutex_t lock;
    pthread_cond_t work;   // idle workers wait here for an offer
    pthread_cond_t done;   // pool_help_end waits here for its helpers
    PoolHelp *offers;     // oldest first
    uint32_t wanted;       // sum of the listed offers' wanted
    uint32_t started;
    uint32_t idle;
    uint32_t starting;     // created, not yet waiting for work
    bool cannot_start;     // pthread_create failed once: stop trying
};

Pool pool = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
             nullptr, 0, 0, 0, 0, false};
pthread_once_t pool_once = PTHREAD_ONCE_INIT;
uint32_t pool_core_count = 1;

uint32_t cores_of_quota(unsigned long long quota, unsigned long long period) {
    if (quota == 0 || period == 0) return 0;
    unsigned long long cores = (quota + period - 1) / period;
    return cores > UINT32_MAX ? UINT32_MAX : (uint32_t)cores;
}

// The cgroup v2 quota of one directory in cores, rounded up; 0 when it
// sets none ("max").
uint32_t v2_quota(const char *dir) {
    char path[4096];
    if (snprintf(path, sizeof path, "%s/cpu.max", dir) >= (int)sizeof path) return 0;
    FILE *f = fopen(path, "re");
    if (!f) return 0;
    char quota[32] = {0};
    unsigned long long period = 0;
    int got = fscanf(f, "%31s %llu", quota, &period);
    fclose(f);
    if (got != 2 || strcmp(quota, "max") == 0) return 0;
    char *end;
    unsigned long long q = strtoull(quota, &end, 10);
    return *end ? 0 : cores_of_quota(q, period);
}

unsigned long long read_number(const char *dir, const char *name, bool *ok) {
    char path[4096];
    *ok = false;
    if (snprintf(path, sizeof path, "%s/%s", dir, name) >= (int)sizeof path) return 0;
    FILE *f = fopen(path, "re");
    if (!f) return 0;
    long long v = 0;
    *ok = fscanf(f, "%lld", &v) == 1 && v > 0;
    fclose(f);
    return *ok ? (unsigned long long)v : 0;
}

// The cgroup v1 quota of one directory (cfs_quota_us of -1 sets none).
uint32_t v1_quota(const char *dir) {
    bool have_quota, have_period;
    unsigned long long q = read_number(dir, "cpu.cfs_quota_us", &have_quota);
    unsigned long long p = read_number(dir, "cpu.cfs_period_us", &have_period);
    return have_quota && have_period ? cores_of_quota(q, p) : 0;
}

// The tightest quota on the way from `root` + `path` up to `root`; 0 when
// none applies or the hierarchy is not mounted there.
uint32_t tightest_quota(const char *root, const char *path, size_t path_len,
                        uint32_t (*quota)(const char *dir)) {
    char dir[4096];
    if (snprintf(dir, sizeof dir, "%s%.*s", root, (int)path_len, path) >= (int)sizeof dir)
        return 0;
    uint32_t best = 0;
    const size_t root_len = strlen(root);
    for (;;) {
        uint32_t q = quota(dir);
        if (q && (!best || q < best)) best = q;
        size_t len = strlen(dir);
        while (len > root_len && dir[len - 1] == '/') dir[--len] = '\0';
        if (len <= root_len) break;
        char *slash = strrchr(dir, '/');
        if (!slash || (size_t)(slash - dir) < root_len) break;
        *slash = '\0';
    }
    return best;
}

// Whether a v1 line's controller list ("cpu,cpuacct") names cpu.
bool names_cpu(const char *list, size_t n) {
    for (size_t i = 0; i < n;) {
        size_t k = i;
        while (k < n && list[k] != ',') k++;
        if (k - i == 3 && memcmp(list + i, "cpu", 3) == 0) return true;
        i = k + 1;
    }
    return false;
}

// The tightest CPU quota of this process's cgroups, v2 (cpu.max, also in
// the hybrid layout under unified/) or v1 (cfs quota); 0 when none applies.
uint32_t cgroup_cores(void) {
    FILE *f = fopen("/proc/self/cgroup", "re");
    if (!f) return 0;
    char line[4096];
    uint32_t best = 0;
    auto take = [&](uint32_t q) {
        if (q && (!best || q < best)) best = q;
    };
    while (fgets(line, sizeof line, f)) {
        // "id:controllers:path"
        char *c1 = strchr(line, ':');
        char *c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
        if (!c2) continue;
        const char *path = c2 + 1;
        size_t path_len = strcspn(path, "\n");
        const char *controllers = c1 + 1;
        size_t n = (size_t)(c2 - controllers);
        if (n == 0) {
            take(tightest_quota("/sys/fs/cgroup", path, path_len, v2_quota));
            take(tightest_quota("/sys/fs/cgroup/unified", path, path_len, v2_quota));
        } else if (names_cpu(controllers, n)) {
            // Mounted under its controller list, or as cpu/ beside it.
            char root[256];
            if (snprintf(root, sizeof root, "/sys/fs/cgroup/%.*s", (int)n, controllers) <
                (int)sizeof root)
                take(tightest_quota(root, path, path_len, v1_quota));
            if (strcmp(root, "/sys/fs/cgroup/cpu") != 0)
                take(tightest_quota("/sys/fs/cgroup/cpu", path, path_len, v1_quota));
        }
    }
    fclose(f);
    return best;
}

uint32_t affinity_cores(void) {
    // Sets larger than cpu_set_t are tried in steps for machines with more
    // than 1024 possible CPUs.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (!set) break;
        size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            int n = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            return n > 0 ? (uint32_t)n : 1;
        }
        CPU_FREE(set);
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (uint32_t)n : 1;
}

// A forked child has only the thread that forked: it starts with an empty
// pool of its own.
void pool_after_fork_child(void) {
    pthread_mutex_init(&pool.lock, nullptr);
    pthread_cond_init(&pool.work, nullptr);
    pthread_cond_init(&pool.done, nullptr);
    pool.offers = nullptr;
    pool.wanted = 0;
    pool.started = 0;
    pool.idle = 0;
    pool.starting = 0;
    pool.cannot_start = false;
}

void pool_init(void) {
    uint32_t cores = affinity_cores();
    uint32_t quota = cgroup_cores();
    if (quota && quota < cores) cores = quota;
    pool_core_count = cores ? cores : 1;
    pthread_atfork(nullptr, nullptr, pool_after_fork_child);
}

void unlink_offer(PoolHelp *o) {
    for (PoolHelp **p = &pool.offers; *p; p = &(*p)->next) {
        if (*p == o) {
            *p = o->next;
            o->next = nullptr;
            return;
        }
    }
}

void *pool_worker(void *) {
    pthread_mutex_lock(&pool.lock);
    pool.starting--;
    for (;;) {
        PoolHelp *o = pool.offers;
        if (!o) {
            pool.idle++;
            pthread_cond_wait(&pool.work, &pool.lock);
            pool.idle--;
            continue;
        }
        pool.wanted--;
        if (--o->wanted == 0) unlink_offer(o);
        o->running++;
        pthread_mutex_unlock(&pool.lock);
        o->fn(o->ctx);
        pthread_mutex_lock(&pool.lock);
        if (--o->running == 0 && o->wanted == 0) pthread_cond_broadcast(&pool.done);
    }
    return nullptr;
}

// Starts workers while listed offers want more help than idle workers can
// give, up to one fewer than the cores (the offering thread works too).
// Called with the lock held.
void start_workers(void) {
    uint32_t limit = pool_core_count - 1;
    if (pool.cannot_start || pool.started >= limit || pool.wanted <= pool.idle + pool.starting)
        return;
    // Workers never run Python: signals stay with the interpreter's threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        pool.cannot_start = true;
    } else {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        while (pool.started < limit && pool.wanted > pool.idle + pool.starting) {
            pthread_t t;
            if (pthread_create(&t, &attr, pool_worker, nullptr) != 0) {
                pool.cannot_start = true;
                break;
            }
            pool.started++;
            pool.starting++;
        }
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

uint32_t pool_cores(void) {
    pthread_once(&pool_once, pool_init);
    return pool_core_count;
}

void pool_help_begin(PoolHelp *h, uint32_t helpers, void (*fn)(void *ctx), void *ctx) {
    h->fn = fn;
    h->ctx = ctx;
    h->wanted = 0;
    h->running = 0;
    h->next = nullptr;
    uint32_t cores = pool_cores();
    if (helpers > cores - 1) helpers = cores - 1;
    if (!helpers) return;
    pthread_mutex_lock(&pool.lock);
    h->wanted = helpers;
    PoolHelp **tail = &pool.offers;
    while (*tail) tail = &(*tail)->next;
    *tail = h;
    pool.wanted += helpers;
    start_workers();
    if (pool.idle) {
        if (helpers > 1) pthread_cond_broadcast(&pool.work);
        else pthread_cond_signal(&pool.work);
    }
    pthread_mutex_unlock(&pool.lock);
}

void pool_help_end(PoolHelp *h) {
    pthread_mutex_lock(&pool.lock);
    if (h->wanted) {
        pool.wanted -= h->wanted;
        h->wanted = 0;
        unlink_offer(h);
    }
    while (h->running) pthread_cond_wait(&pool.done, &pool.lock);
    pthread_mutex_unlock(&pool.lock);
}

namespace {

struct ForBatch {
    void (*fn)(void *ctx, uint32_t i);
    void *ctx;
    uint32_t count;
    std::atomic<uint32_t> next;
};

void for_run(void *arg) {
    ForBatch *b = (ForBatch *)arg;
    for (;;) {
        uint32_t i = b->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= b->count) break;
        b->fn(b->ctx, i);
    }
}

}  // namespace

void pool_parallel_for(uint32_t count, void (*fn)(void *ctx, uint32_t i), void *ctx,
                       uint32_t max_threads) {
    if (!count) return;
    uint32_t helpers = count - 1;
    if (max_threads && helpers > max_threads - 1) helpers = max_threads - 1;
    if (!helpers || pool_cores() < 2) {
        for (uint32_t i = 0; i < count; i++) fn(ctx, i);
        return;
    }
    ForBatch b;
    b.fn = fn;
    b.ctx = ctx;
    b.count = count;
    b.next.store(0, std::memory_order_relaxed);
    PoolHelp h;
    pool_help_begin(&h, helpers, for_run, &b);
    for_run(&b);
    pool_help_end(&h);
}
