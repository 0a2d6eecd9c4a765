// Our stand-in for the host library: provider handles, a registry of the
// interfaces providers register, timers, and the preference lookup; plus the
// driver functions of driver_abi.h.
#include "driver_abi.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using quendra::HostValue;
using quendra::InterfaceEntry;
using quendra::ProviderHandle;
using quendra::TimerCallback;
using quendra::TimerHandle;

namespace {

using Clock = std::chrono::steady_clock;

// Chosen: a timer ticks 100 times a second until told otherwise.
constexpr uint32_t kDefaultFrequency = 100;

// Owned copy of one InterfaceEntry. The name is a std::string because the provider's pointer may
// die after registration, while the token is kept as the bare number and never followed here.
struct StoredEntry {
    uint32_t kind;
    std::string name;
    uintptr_t token;
    uint32_t subtype;
};

struct StoredInterface {
    std::string name;
    std::vector<StoredEntry> entries;
};

// One handle and the interfaces registered under it. Registration creates it on first use and
// withdrawing the last interface removes it, so a handle that was merely allocated has no
// Provider.
struct Provider {
    ProviderHandle handle;
    std::vector<StoredInterface> interfaces;
};

// A timer fires from the thread only when running is set, frequency is nonzero and due has passed.
// The due time means nothing until a start or a frequency change with a nonzero frequency sets it.
struct Timer {
    TimerCallback callback = nullptr;
    HostValue user = 0;
    uint32_t frequency = kDefaultFrequency;
    bool running = false;
    uint32_t calls = 0;
    Clock::time_point due;
};

// Indexes both HostState::calls and quendra::host::kExportNames, so the order here has to match
// that table or qhost_call_count reports another entry's number. EntryCount stays last because it
// sizes the array.
enum Entry {
    AllocHandle,
    LibraryHandle,
    RegisterInterface,
    UnregisterInterface,
    RegisterTimer,
    SetTimerUser,
    SetTimerFrequency,
    StartTimer,
    StopTimer,
    ReleaseTimer,
    GetPreference,
    EntryCount
};

// The mutex is not recursive, so timer callbacks and library loading and unloading run with it
// released; both may call back into the exports. The condition variable wakes the timer thread
// when its schedule changes and also wakes callers waiting for inFlight to clear, which is why the
// code signals it with notify_all.
struct HostState {
    std::mutex mutex;
    std::condition_variable changed;
    ProviderHandle nextHandle = 0x100;
    // Nonzero only while qhost_load_provider is at work; RIB_provider_library_handle hands it to
    // the library being loaded.
    ProviderHandle loading = 0;
    bool refuseHandles = false;
    std::vector<Provider> providers;  // only those holding interfaces
    std::map<TimerHandle, Timer> timers;
    TimerHandle nextTimer = 1;
    TimerHandle inFlight = 0;  // timer whose callback the thread is running
    bool manualTimers = false;
    bool stopThread = false;
    std::thread thread;
    std::thread::id threadId;
    std::map<uint32_t, int32_t> preferences;
    int32_t calls[EntryCount] = {};
    std::string lastError;
};

// Never destroyed: providers call in from their unload hooks at process exit,
// and a joinable thread must not meet a destructor. In static storage, and
// emptied by a reset, so that a driver unloading the host leaves nothing on
// the heap that only the unmapped host could reach (a leak to LeakSanitizer).
HostState& state() {
    // A plain byte array guarantees no more than byte alignment, hence the alignas. The static
    // pointer below makes the placement new run once, even when the first calls come from several
    // threads.
    alignas(HostState) static unsigned char storage[sizeof(HostState)];
    static HostState* instance = new (storage) HostState;
    return *instance;
}

// The pointer goes into the providers vector, so adding or erasing a provider invalidates it.
// Callers hold the lock for as long as they use it.
Provider* findProvider(HostState& s, ProviderHandle handle) {
    for (auto& p : s.providers)
        if (p.handle == handle) return &p;
    return nullptr;
}

// Zero doubles as the refusal value, and numbering starts at 0x100, so the two can't be confused.
// A refusal uses up no number.
ProviderHandle newHandle(HostState& s) {
    if (s.refuseHandles) return 0;
    return s.nextHandle++;
}

// Going through double seconds keeps the fraction that an integer division would lose: 100 calls a
// second gives 10 ms, 30 gives about 33.3 ms. A frequency of 0 must be kept out by the caller.
Clock::duration periodOf(uint32_t frequency) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frequency));
}

// Each round picks the running timer with the earliest due time and then either sleeps until that
// moment or runs its callback. After any wake-up the map is scanned afresh, since timers may have
// been changed or erased while the lock was released.
void timerThread() {
    HostState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.stopThread) {
        TimerHandle next = 0;
        Clock::time_point when = Clock::time_point::max();
        if (!s.manualTimers) {
            for (auto& [handle, timer] : s.timers) {
                // A frequency of 0 pauses a timer without clearing its running flag, so a later
                // nonzero frequency brings it back with no new start.
                if (!timer.running || timer.frequency == 0 || !timer.callback) continue;
                if (timer.due < when) {
                    when = timer.due;
                    next = handle;
                }
            }
        }
        if (!next) {
            // Nothing is scheduled or ticking is manual, so there is no deadline to wait for.
            // Starting a timer, changing a frequency, switching the manual mode or stopping the
            // thread signals the condition.
            s.changed.wait(lock);
            continue;
        }
        if (Clock::now() < when) {
            // The result of the wait is ignored on purpose: timeout, signal and spurious wake-up
            // all lead to a new scan, which finds a timer with an earlier due time if one was
            // started meanwhile.
            s.changed.wait_until(lock, when);
            continue;
        }
        Timer& timer = s.timers[next];
        const auto period = periodOf(timer.frequency);
        // Adding to the old due time rather than to the current time keeps small delays from
        // piling up. At 100 a second, a tick 3 ms late is still followed by one 10 ms after the
        // planned time; one 50 ms late restarts the schedule at now plus 10 ms.
        timer.due += period;
        // A late thread catches up without a burst of calls.
        if (timer.due < Clock::now()) timer.due = Clock::now() + period;
        ++timer.calls;
        // Callback and user value are copied out because the map entry can be erased once the lock
        // is released, which would leave the timer reference dangling.
        const TimerCallback callback = timer.callback;
        const HostValue user = timer.user;
        // Set before unlocking, so that a thread which stops or releases this timer during the
        // callback sees it in flight and waits.
        s.inFlight = next;
        lock.unlock();
        callback(user);
        lock.lock();
        s.inFlight = 0;
        s.changed.notify_all();
    }
}

// Caller holds the lock. A timer stopped from another thread is not running
// its callback any more when this returns.
void waitForCallback(HostState& s, std::unique_lock<std::mutex>& lock, TimerHandle timer) {
    // A callback may stop or release its own timer. Waiting here would then block the one thread
    // that can clear inFlight, so the timer thread returns at once.
    if (std::this_thread::get_id() == s.threadId) return;
    s.changed.wait(lock, [&] { return s.inFlight != timer; });
}

// Needs the lock held. The new thread blocks on the mutex until the caller lets go, so threadId is
// set before a callback can run and be compared with it.
void ensureThread(HostState& s) {
    if (s.thread.joinable()) return;
    s.stopThread = false;
    s.thread = std::thread(timerThread);
    s.threadId = s.thread.get_id();
}

void stopThread(HostState& s, std::unique_lock<std::mutex>& lock) {
    if (!s.thread.joinable() || std::this_thread::get_id() == s.threadId) return;
    // The flag is set under the lock and the lock dropped for the join, because the thread has to
    // take the mutex again to leave its wait and see the flag. On the timer thread itself the
    // function returns earlier, as a thread can't join itself.
    s.stopThread = true;
    s.changed.notify_all();
    lock.unlock();
    s.thread.join();
    lock.lock();
    // The system may give a finished thread's id to a new one, which waitForCallback would then
    // mistake for the timer thread.
    s.threadId = {};
}

// Tells whether the callback's code lies in the given library by mapping its address back to a
// module handle. Neither branch changes the library's reference count on balance, so the later
// unload still takes effect.
bool callbackInModule(TimerCallback callback, void* module) {
#if defined(_WIN32)
    HMODULE owner = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(callback), &owner);
    return owner && owner == static_cast<HMODULE>(module);
#else
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(callback), &info) || !info.dli_fname) return false;
    // RTLD_NOLOAD yields a handle only if the object is already mapped, and it equals the handle
    // of the first dlopen. It does add a reference, which the dlclose gives back.
    void* owner = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (owner) dlclose(owner);
    return owner == module;
#endif
}

}  // namespace

// ---- the eleven host entries ----

extern "C" {

ProviderHandle QAPI RIB_alloc_provider_handle(uint32_t) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[AllocHandle];
    return newHandle(s);
}

ProviderHandle QAPI RIB_provider_library_handle() {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[LibraryHandle];
    return s.refuseHandles ? 0 : s.loading;
}

int32_t QAPI RIB_register_interface(ProviderHandle provider, const char* name, int32_t count,
                                    const InterfaceEntry* entries) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[RegisterInterface];
    // An empty interface is allowed: count 0 passes even with a null array. Provider 0 is turned
    // away because it is what a refused allocation returns.
    if (provider == 0 || !name || count < 0 || (count > 0 && !entries)) return 0;
    StoredInterface stored{name, {}};
    // Copied: the provider's array is gone once this returns.
    for (int32_t i = 0; i < count; ++i)
        stored.entries.push_back({entries[i].kind, entries[i].entryName ? entries[i].entryName : "",
                                  entries[i].token, entries[i].subtype});
    Provider* p = findProvider(s, provider);
    // The handle is not checked against those given out; a nonzero one without a record simply
    // gets one.
    if (!p) {
        s.providers.push_back({provider, {}});
        p = &s.providers.back();
    }
    // A second registration of the same interface replaces the first.
    for (auto& existing : p->interfaces) {
        if (existing.name == stored.name) {
            // Assigned in place, so the interface keeps its position in the listing. The new
            // entries replace the old list as a whole and are not merged into it.
            existing = std::move(stored);
            return 1;
        }
    }
    p->interfaces.push_back(std::move(stored));
    return 1;
}

int32_t QAPI RIB_unregister_interface(ProviderHandle provider, const char* name, int32_t count,
                                      const InterfaceEntry* entries) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[UnregisterInterface];
    Provider* p = findProvider(s, provider);
    if (!p) return 0;
    if (!name) {
        // No name: everything registered under the handle.
        s.providers.erase(s.providers.begin() + (p - s.providers.data()));
        return 1;
    }
    auto& list = p->interfaces;
    auto it = std::find_if(list.begin(), list.end(), [&](const StoredInterface& i) { return i.name == name; });
    if (it == list.end()) return 0;
    // Without an entry list the whole interface goes. With one, just the entries matching in both
    // kind and name are removed, and the interface stays registered even if none are left.
    if (count <= 0 || !entries) {
        list.erase(it);
    } else {
        for (int32_t i = 0; i < count; ++i) {
            if (!entries[i].entryName) continue;
            auto& stored = it->entries;
            stored.erase(std::remove_if(stored.begin(), stored.end(),
                                        [&](const StoredEntry& e) {
                                            return e.kind == entries[i].kind && e.name == entries[i].entryName;
                                        }),
                         stored.end());
        }
    }
    if (list.empty()) s.providers.erase(s.providers.begin() + (p - s.providers.data()));
    return 1;
}

TimerHandle QAPI AIL_register_timer(TimerCallback callback) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[RegisterTimer];
    if (!callback) return 0;
    // Numbers rise and are not taken from released timers, so a stale handle finds nothing instead
    // of someone else's timer.
    const TimerHandle handle = s.nextTimer++;
    s.timers[handle].callback = callback;
    return handle;
}

HostValue QAPI AIL_set_timer_user(TimerHandle timer, HostValue user) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[SetTimerUser];
    auto it = s.timers.find(timer);
    if (it == s.timers.end()) return 0;
    const HostValue previous = it->second.user;
    it->second.user = user;
    return previous;
}

void QAPI AIL_set_timer_frequency(TimerHandle timer, uint32_t callsPerSecond) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[SetTimerFrequency];
    auto it = s.timers.find(timer);
    if (it == s.timers.end()) return;
    it->second.frequency = callsPerSecond;
    // The new period counts from now, and the thread must be woken because it may be asleep until
    // the old due time. For 0 there is no period to compute, and the thread's scan skips the
    // timer.
    if (callsPerSecond) it->second.due = Clock::now() + periodOf(callsPerSecond);
    s.changed.notify_all();
}

void QAPI AIL_start_timer(TimerHandle timer) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[StartTimer];
    auto it = s.timers.find(timer);
    // Starting a running timer changes nothing; in particular its next due time isn't pushed back.
    if (it == s.timers.end() || it->second.running) return;
    it->second.running = true;
    if (it->second.frequency) it->second.due = Clock::now() + periodOf(it->second.frequency);
    ensureThread(s);
    s.changed.notify_all();
}

void QAPI AIL_stop_timer(TimerHandle timer) {
    HostState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.calls[StopTimer];
    auto it = s.timers.find(timer);
    if (it == s.timers.end()) return;
    it->second.running = false;
    s.changed.notify_all();
    // The wait releases the lock, so the iterator must not be used after it: another thread may
    // have erased the timer.
    waitForCallback(s, lock, timer);
}

void QAPI AIL_release_timer_handle(TimerHandle timer) {
    HostState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.calls[ReleaseTimer];
    // Erasing first means the thread can't pick the timer again; the wait then covers a callback
    // that had already begun. It ran from copies, so losing the map entry doesn't disturb it.
    if (!s.timers.erase(timer)) return;
    s.changed.notify_all();
    waitForCallback(s, lock, timer);
}

int32_t QAPI AIL_get_preference(uint32_t number) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.calls[GetPreference];
    auto it = s.preferences.find(number);
    return it == s.preferences.end() ? 0 : it->second;
}

// ---- the driver's functions ----

uint32_t qhost_load_provider(const char* path, int32_t callRibMain, void** module) {
    HostState& s = state();
    ProviderHandle handle;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        handle = s.nextHandle++;  // the library's own handle; refusal applies to what it is told
        s.loading = handle;
        s.lastError.clear();
    }
    void* loaded = nullptr;
#if defined(_WIN32)
    // With a length of -1 the terminator is converted and counted as well, so a path of five ASCII
    // characters gives 6.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    std::wstring name(wide > 0 ? wide : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path, -1, name.data(), wide);
    HMODULE library = LoadLibraryW(name.c_str());
    loaded = library;
    std::string error = library ? "" : "LoadLibrary failed with error " + std::to_string(GetLastError());
    // GetProcAddress's own function type fits no export: take the bare address.
    void* ribMainAddress = library ? reinterpret_cast<void*>(GetProcAddress(library, "_RIB_Main@8")) : nullptr;
#else
    loaded = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    // Read right after the failed dlopen, since a later dl call can replace or clear the message.
    const char* why = loaded ? nullptr : dlerror();
    std::string error = why ? why : "";
    void* ribMainAddress = loaded ? dlsym(loaded, "RIB_Main") : nullptr;
#endif
    using RibMain = uint32_t(QAPI*)(ProviderHandle, uint32_t);
    const auto ribMain = reinterpret_cast<RibMain>(ribMainAddress);
    // The newer host asks the provider to register, with the library still
    // marked as being loaded.
    if (ribMain && callRibMain) ribMain(handle, 1);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.loading = 0;
        s.lastError = error;
    }
    if (module) *module = loaded;
    return loaded ? handle : 0;
}

// Removes the timers whose callbacks live in the library, then unloads it with the lock released,
// because its unload hooks may call back in to withdraw their interfaces.
int32_t qhost_unload_provider(void* module) {
    if (!module) return 0;
    HostState& s = state();
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        // A timer left behind would call into unmapped code.
        for (auto it = s.timers.begin(); it != s.timers.end();) {
            if (callbackInModule(it->second.callback, module)) {
                const TimerHandle handle = it->first;
                it = s.timers.erase(it);
                waitForCallback(s, lock, handle);
                // The wait may have let other threads change the map, so the saved iterator can't
                // be trusted. As the erased handle is gone, lower_bound resumes at the next higher
                // one.
                it = s.timers.lower_bound(handle);
            } else {
                ++it;
            }
        }
    }
#if defined(_WIN32)
    return FreeLibrary(static_cast<HMODULE>(module)) ? 1 : 0;
#else
    return dlclose(module) == 0 ? 1 : 0;
#endif
}

const char* qhost_last_error(void) { return state().lastError.c_str(); }

// Returns the full number even when capacity is smaller, so a caller can ask with a null array
// first and then size its own.
int32_t qhost_providers(uint32_t* handles, int32_t capacity) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t n = static_cast<int32_t>(s.providers.size());
    for (int32_t i = 0; i < n && i < capacity && handles; ++i) handles[i] = s.providers[i].handle;
    return n;
}

// The names point into the registry and stay valid only until the provider's registrations change.
// As above, the result is the full count, not the number written.
int32_t qhost_interfaces(uint32_t provider, const char** names, int32_t capacity) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Provider* p = findProvider(s, provider);
    if (!p) return 0;
    const int32_t n = static_cast<int32_t>(p->interfaces.size());
    for (int32_t i = 0; i < n && i < capacity && names; ++i) names[i] = p->interfaces[i].name.c_str();
    return n;
}

int32_t qhost_entries(uint32_t provider, const char* interfaceName, InterfaceEntry* entries, int32_t capacity) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Provider* p = findProvider(s, provider);
    if (!p || !interfaceName) return 0;
    for (const auto& i : p->interfaces) {
        if (i.name != interfaceName) continue;
        const int32_t n = static_cast<int32_t>(i.entries.size());
        for (int32_t k = 0; k < n && k < capacity && entries; ++k)
            entries[k] = {i.entries[k].kind, i.entries[k].name.c_str(), i.entries[k].token, i.entries[k].subtype};
        return n;
    }
    return 0;
}

void qhost_set_manual_timers(int32_t manual) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.manualTimers = manual != 0;
    s.changed.notify_all();
}

// Ticks each running timer once on the calling thread, whatever its frequency or due time, so even
// one set to 0 fires. The handles are collected first because callbacks run unlocked and may
// change the map; a timer started by a callback waits for the next call.
int32_t qhost_fire_timers(void) {
    HostState& s = state();
    std::vector<TimerHandle> due;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& [handle, timer] : s.timers)
            if (timer.running && timer.callback) due.push_back(handle);
    }
    int32_t fired = 0;
    for (TimerHandle handle : due) {
        TimerCallback callback;
        HostValue user;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto it = s.timers.find(handle);
            // An earlier callback may have stopped or released this one.
            if (it == s.timers.end() || !it->second.running) continue;
            callback = it->second.callback;
            user = it->second.user;
            ++it->second.calls;
        }
        callback(user);
        ++fired;
    }
    return fired;
}

int32_t qhost_timers(uint32_t* handles, int32_t capacity) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int32_t n = 0;
    for (const auto& entry : s.timers) {
        if (handles && n < capacity) handles[n] = entry.first;
        ++n;
    }
    return n;
}

int32_t qhost_timer_info(uint32_t timer, QHostTimerInfo* info) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.timers.find(timer);
    if (it == s.timers.end() || !info) return 0;
    *info = {it->second.callback, it->second.user, it->second.frequency, it->second.running ? 1 : 0,
             it->second.calls};
    return 1;
}

void qhost_set_preference(uint32_t number, int32_t value) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.preferences[number] = value;
}

void qhost_refuse_handles(int32_t refuse) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.refuseHandles = refuse != 0;
}

// Counts include calls that were refused or failed, since the exports count before checking
// arguments. A null or unknown name gives -1, which tells it apart from an export not yet called.
int32_t qhost_call_count(const char* exportName) {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (int i = 0; i < EntryCount; ++i)
        if (exportName && std::strcmp(exportName, quendra::host::kExportNames[i]) == 0) return s.calls[i];
    return -1;
}

// Handle and timer numbers keep rising across a reset, so old ones don't come back to life.
void qhost_reset(void) {
    HostState& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.providers.clear();
    s.timers.clear();
    // The timers are already gone, so no further callback can start. The handle is passed by
    // value, which lets the wait compare inFlight with what it was at this point.
    if (s.inFlight) waitForCallback(s, lock, s.inFlight);
    stopThread(s, lock);
    s.manualTimers = false;
    s.preferences.clear();
    s.refuseHandles = false;
    std::fill(std::begin(s.calls), std::end(s.calls), 0);
    // Clearing a vector or string keeps its buffer; swapping with an empty temporary frees it, as
    // the note at state() requires.
    std::vector<Provider>().swap(s.providers);
    std::string().swap(s.lastError);
}
}
