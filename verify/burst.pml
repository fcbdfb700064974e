/*
 * The module's per-frame protocol: burst assembly, the reprocess cycle and Delete, with the
 * host's capture and result threads, the camera's threads and a client around it.
 *
 * Each module operation is written in the code's step order. A section that the code runs
 * under buffer_lock_ is one atomic step after the lock is taken; what the code does between
 * two sections (the burst check, Start's unlocked configured_ test, the client delivery, the
 * output count) are steps of their own, so other threads can run in between exactly where they
 * can in the code.
 *
 * Bounds (override with -D; verify/run.sh says which runs use which):
 *   BURST     frames per burst                          default 2
 *   FRAMES    frames the capture threads take            default 4
 *   CAMERAS   camera threads fetching inputs             default 2
 *   ADDERS    threads handing in buffers, and as many handing in results   default 1
 *   OUTPUTS   output buffers the camera owns             default 2
 *   QDEPTH    requests the camera queues; it refuses a submission when full   default 1
 *   PARTIALS  frames whose result comes in two parts     default 1
 *   MISSING   frames whose result never comes            default 1
 *   RESENDS   frames whose buffer is handed in a second time: the same buffer again before
 *             its result, or another buffer with the same timestamp   default 0
 *   LEAVES    1: the client may leave at any point       default 1
 *   TEARDOWN  1: the host may halt the camera and Delete after its last frame   default 1
 *   EARLY_TEARDOWN  1: that Delete may also come while frames are still being added  default 0
 *   DELETE_FAILS    1: the host may fail the stream deletion; it then resumes the camera
 *                   default 0
 *
 * Planted faults, one at a time (verify/faults.txt says which property finds each). The
 * module's behaviour before a mend:
 *   OLD_BURST_END     the burst's last output returns the in-flight inputs and drops the queue
 *   OLD_DELETE        Delete returns the in-flight inputs and drops the queued ones
 *   OLD_REFUSED       a refused submission's buffer is taken out of the queue and dropped
 *   OLD_PAIRING       any second half makes a pending entry ready: a second result with no
 *                     buffer, a second buffer with no result
 *   OLD_NO_CLIENT     an output delivered with no client registered is forgotten
 *   OLD_DELETE_FLAGS  Delete clears configured_ only after it deleted the streams, so an add
 *                     racing it submits a request whose input stays queued past Delete
 *   OLD_SAME_BUFFER   the same buffer handed in twice for a pending frame goes back at once,
 *                     and again as its request's input
 *   OLD_FAILED_DELETE a failed Delete restores the flags and runs no burst check, so a burst
 *                     completed meanwhile is never submitted
 *   OLD_EMPTY_BY_BYTES  the empty buffer's give-back is told by all its bytes: changed by the
 *                     camera, it matches a real input by identity
 * Mutations that no earlier module had:
 *   HALF_MENDED_REFUSED   a refused submission's buffer goes back but stays queued
 *   COUNT_NOT_RESET   the burst end leaves the output count as it was
 *   REFUSES_WHILE_STARTED  Start's locked test refuses while a burst is marked started,
 *                     instead of while unconfigured
 *   RACY_COUNT        the count is a load and a store, and two camera threads deliver at once
 *   NO_LOCKED_TEST    Start tests configured_ only before it takes the lock
 *   GIVEBACK_ANY      a give-back returns the oldest input in flight, whatever its identity
 *   GIVEBACK_BY_STAMP a give-back matches by timestamp, which the camera may change
 *   DELETE_KEEPS_CONFIGURED  Delete leaves configured_ set
 *
 * Properties (compile with -DONLY_P<n> to keep one of them; all are checked by default):
 *   P1 every request is served with its own frame's buffer
 *   P2 no input goes back to the host while the camera holds it
 *   P3 no buffer goes back twice
 *   P4 no buffer goes back that the host never handed in
 *   P5 no invalid end state for a host that keeps the contract (spin's own check)
 *   P6 once everything is delivered and given back, no accepted request waits for an input
 *   P7 every input queued for a request goes back to the host
 *   P8 once nothing moves, no frame of a complete burst waits unsubmitted while the module is
 *      configured, and the output count equals the outputs delivered in the current burst
 *
 * Lines starting "OP" and "HOST" are printed when spin replays a trail (spin -t); the bridge
 * (verify/trail_to_sequence.py) turns them into the operation sequence the replay test runs.
 */

#ifndef BURST
#define BURST 2
#endif
#ifndef FRAMES
#define FRAMES 4
#endif
#ifndef CAMERAS
#define CAMERAS 2
#endif
#ifndef ADDERS
#define ADDERS 1
#endif
#ifndef OUTPUTS
#define OUTPUTS 2
#endif
#ifndef QDEPTH
#define QDEPTH 1
#endif
#ifndef PARTIALS
#define PARTIALS 1
#endif
#ifndef MISSING
#define MISSING 1
#endif
#ifndef RESENDS
#define RESENDS 0
#endif
#ifndef LEAVES
#define LEAVES 1
#endif
#ifndef TEARDOWN
#define TEARDOWN 1
#endif
#ifndef EARLY_TEARDOWN
#define EARLY_TEARDOWN 0
#endif
#ifndef DELETE_FAILS
#define DELETE_FAILS 0
#endif

#if defined(ONLY_P1) || defined(ONLY_P2) || defined(ONLY_P3) || defined(ONLY_P4) || \
    defined(ONLY_P5) || defined(ONLY_P6) || defined(ONLY_P7) || defined(ONLY_P8)
#define SELECTED 1
#endif
#if !defined(SELECTED) || defined(ONLY_P1)
#define CHECK_P1 1
#endif
#if !defined(SELECTED) || defined(ONLY_P2)
#define CHECK_P2 1
#endif
#if !defined(SELECTED) || defined(ONLY_P3)
#define CHECK_P3 1
#endif
#if !defined(SELECTED) || defined(ONLY_P4)
#define CHECK_P4 1
#endif
#if !defined(SELECTED) || defined(ONLY_P6)
#define CHECK_P6 1
#endif
#if !defined(SELECTED) || defined(ONLY_P7)
#define CHECK_P7 1
#endif
#if !defined(SELECTED) || defined(ONLY_P8)
#define CHECK_P8 1
#endif

#define MAXLIST (FRAMES + PARTIALS + RESENDS + 1)

/* A buffer record as the module holds it. */
#define ZERO 0                   /* all 120 bytes zero: the buffer of a result-only entry */
#define EMPTY 1                  /* the module's empty buffer, handed over on an empty queue */
#define FRAME(f) ((f) + 2)       /* frame f's buffer from the host */
#define SPARE(f) ((f) + 2 + FRAMES)   /* another host buffer with frame f's timestamp */
#define IS_HOST(b) ((b) >= 2)
#define SLOT(b) ((b) - 2)        /* the buffer's line in the host's account */
#define FRAME_OF(b) (SLOT(b) % FRAMES)
#if RESENDS > 0
#define SLOTS (2 * FRAMES)
#else
#define SLOTS FRAMES
#endif
/* The int32 at byte 80, apart from the timestamp: the last frame's buffer has identity 0, as
 * the module's empty buffer has. */
#define IDENTITY(b) (IS_HOST(b) -> (SLOT(b) < FRAMES -> FRAMES - 1 - SLOT(b) : \
                                    2 * FRAMES - 1 - FRAME_OF(b)) : 0)
/* Frame f's sensor timestamp; no identity equals a timestamp. 0 is no timestamp. */
#define STAMP(f) ((f) + 1 + 2 * FRAMES)
#define STAMP_OF(b) (IS_HOST(b) -> STAMP(FRAME_OF(b)) : 0)
/* The timestamp in a record the camera gives back: the camera may change every field but the
 * identity, and does. */
#define CHANGED_STAMP 0

/* Metadata: the parts of a frame's result that were appended, one bit each; 0 is empty. */
#define WHOLE 3

typedef Entry {
  byte stamp;
  byte buffer;
  byte parts
};

/* The module. */
Entry pending[MAXLIST];
byte npending;
Entry ready[MAXLIST];
byte nready;
byte input_queue[MAXLIST];
byte nqueue;
byte inflight[MAXLIST];          /* inputs fetched, and the empty buffers handed out, in order */
byte ninflight;
bool configured = true;          /* Create has run before the first frame */
bool started;
byte reprocessed_count;
byte buffer_lock;                /* 0 free, else the holder's pid + 1 */
byte config_lock;

/* The host's account of its buffers. */
bool handed_in[SLOTS];
bool at_camera[SLOTS];
byte returned[SLOTS];
bool queued[SLOTS];              /* queued by the module as a request's input */
byte starved;                    /* fetches that found no input for an accepted request */
byte excused;                    /* requests whose inputs a failed Delete returned */
bool output_free[OUTPUTS];       /* the camera's output buffers */
bool output_out[OUTPUTS];        /* delivered and not yet back */
byte free_outputs = OUTPUTS;
/* P8: ready frames of a complete burst that no Start took yet (the oldest ready ones), and
 * the outputs delivered in the current burst as the host counts them. */
byte owed;
byte delivered;

/* The host's threads. */
byte next_frame;
byte next_result;
bool result_begun[FRAMES];
byte resending;                  /* frame + 1 whose buffer goes in again before its result */
byte partials = PARTIALS;
byte missing = MISSING;
byte resends = RESENDS;

/* The camera: accepted requests (their result's timestamp, 0 for none), in submission order. */
chan requests = [QDEPTH] of { byte };
chan to_client = [OUTPUTS] of { byte };
byte isp_lock;                   /* the camera fetches in submission order */
byte delivery_lock;              /* outputs are delivered one at a time */
byte camera_busy;
bool halted;
bool client_registered = true;
bool deleted;
byte host_done;

/* Scratch for one atomic section at a time, so kept out of the state vector. A breadth-first
 * search (for the shortest trail) cannot have hidden variables: -DVISIBLE_SCRATCH. */
#ifdef VISIBLE_SCRATCH
byte i, sb, ss, result;
#else
hidden byte i, sb, ss, result;
#endif

/* The fault searches run each operation as one step (-DWHOLE_OPERATIONS), so that their trails
 * replay step for step on the code, where a thread cannot be paused inside an operation. */
#ifdef WHOLE_OPERATIONS
#define OPERATION atomic
#else
#define OPERATION
#endif

inline lock(l) { atomic { l == 0 -> l = _pid + 1 } }
inline unlock(l) { l = 0 }

/* ReturnHostBuffer(source_stream_id_, b): the host's checks on an input that comes back. */
inline host_takes_input(b) {
#ifdef CHECK_P4
  assert(IS_HOST(b) && handed_in[SLOT(b)]);
#endif
  if
  :: IS_HOST(b) ->
#ifdef CHECK_P2
     assert(!at_camera[SLOT(b)]);
#endif
#ifdef CHECK_P3
     assert(returned[SLOT(b)] == 0);
#endif
     returned[SLOT(b)]++
  :: else
  fi;
  printf("HOST %d return\n", _pid)
}

/* ReturnHostBuffer(output stream, o): an output buffer is the camera's again. */
inline host_takes_output(o) {
#ifdef CHECK_P3
  assert(output_out[o]);
#endif
  output_out[o] = false;
  output_free[o] = true;
  free_outputs++;
  printf("HOST %d return\n", _pid)
}

/* List helpers as macros: an inline cannot take a structure array as a parameter. */
#define REMOVE_ENTRY(list, n, i) \
  i++; \
  do \
  :: i < n -> list[i - 1].stamp = list[i].stamp; list[i - 1].buffer = list[i].buffer; \
              list[i - 1].parts = list[i].parts; i++ \
  :: else -> break \
  od; \
  n--; \
  list[n].stamp = 0; list[n].buffer = 0; list[n].parts = 0

#define REMOVE_BUFFER(list, n, i) \
  i++; \
  do \
  :: i < n -> list[i - 1] = list[i]; i++ \
  :: else -> break \
  od; \
  n--; \
  list[n] = 0

#define APPEND_ENTRY(list, n, s, b, p) \
  list[n].stamp = s; list[n].buffer = b; list[n].parts = p; n++

#define CLEAR_ENTRIES(list, n) \
  do \
  :: n > 0 -> n--; list[n].stamp = 0; list[n].buffer = 0; list[n].parts = 0 \
  :: else -> break \
  od

inline move_to_ready(i) {
  APPEND_ENTRY(ready, nready, pending[i].stamp, pending[i].buffer, pending[i].parts);
  REMOVE_ENTRY(pending, npending, i)
}

inline find_pending(s, i) {
  i = 0;
  do
  :: i < npending && pending[i].stamp != s -> i++
  :: else -> break
  od
}

/* The ready list and the burst check's count, as an add leaves them under the lock. */
inline count_ready(count) {
  count = nready;
  if
  :: nready >= BURST -> owed = nready
  :: else
  fi
}

/* Start's section under buffer_lock_ once it decided to go on: submits the oldest ready
 * frame; result 1 when the submission fails. */
inline submit_head(result) {
  started = true;
  result = 0;
  if
  :: nready == 0
  :: else ->
     sb = ready[0].buffer;
     ss = (ready[0].parts != 0 -> ready[0].stamp : 0);
     input_queue[nqueue] = sb; nqueue++;
     i = 0; REMOVE_ENTRY(ready, nready, i);
     if
     :: owed > 0 -> owed--
     :: else
     fi;
     if
     :: IS_HOST(sb) -> queued[SLOT(sb)] = true
     :: else
     fi;
     if
     :: full(requests) ->
        printf("HOST %d submit refused\n", _pid);
        result = 1;
#if defined(OLD_REFUSED)
        nqueue--; input_queue[nqueue] = 0
#elif defined(HALF_MENDED_REFUSED)
        host_takes_input(sb)
#else
        nqueue--; input_queue[nqueue] = 0;
        host_takes_input(sb)
#endif
     :: nfull(requests) ->
        printf("HOST %d submit accepted\n", _pid);
        requests!ss
     fi
  fi
}

/* Start(): configured_ is tested before the lock, a step of its own, and again under it. */
inline start(result) {
  if
  :: !configured -> result = 1
  :: else ->
     atomic {
       lock(buffer_lock);
       if
#if defined(NO_LOCKED_TEST)
       :: true -> submit_head(result)
#elif defined(REFUSES_WHILE_STARTED)
       :: started -> result = 1
       :: else -> submit_head(result)
#else
       :: !configured -> result = 1
       :: else -> submit_head(result)
#endif
       fi;
       unlock(buffer_lock)
     }
  fi
}

inline burst_check(count) {
  if
  :: count >= BURST -> start(result)
  :: else
  fi
}

/* Process -> AddBuff(buffer b). */
inline add_buff(b) {
  OPERATION {
  atomic {
    printf("OP %d process %d %d\n", _pid, FRAME_OF(b), IDENTITY(b));
    handed_in[SLOT(b)] = true;
    lock(buffer_lock);
    ss = STAMP_OF(b);
    find_pending(ss, i);
    if
    :: i < npending && pending[i].parts != 0 ->
       pending[i].buffer = b;
       move_to_ready(i)
    :: i < npending && pending[i].parts == 0 ->
#ifdef OLD_PAIRING
       pending[i].buffer = b;
       move_to_ready(i)
#else
       /* A second buffer with no result yet takes the first one's place. The same buffer
        * again (its identity) stays the module's; another one goes back. */
       sb = pending[i].buffer;
       pending[i].buffer = b;
       if
#ifndef OLD_SAME_BUFFER
       :: IDENTITY(sb) == IDENTITY(b)
#endif
       :: else -> host_takes_input(sb)
       fi
#endif
    :: else -> APPEND_ENTRY(pending, npending, ss, b, 0)
    fi;
    count_ready(count);
    unlock(buffer_lock)
  };
  burst_check(count)
  }
}

/* AddResult(part of frame f's result). */
inline add_result(f, part) {
  OPERATION {
  atomic {
    printf("OP %d result %d %d\n", _pid, f, part);
    lock(buffer_lock);
    ss = STAMP(f);
    find_pending(ss, i);
    if
    :: i < npending && pending[i].parts == 0 ->
       pending[i].parts = part;
       move_to_ready(i)
    :: i < npending && pending[i].parts != 0 ->
       /* a further part of a result whose buffer has not come: the entry waits for it */
       pending[i].parts = pending[i].parts | part;
#ifdef OLD_PAIRING
       move_to_ready(i)
#else
       skip
#endif
    :: else -> APPEND_ENTRY(pending, npending, ss, ZERO, part)
    fi;
    count_ready(count);
    unlock(buffer_lock)
  };
  burst_check(count)
  }
}

/* get_input_buffer_cb -> GetInputBuffer; the camera checks what it got against its request. */
inline get_input_buffer(request, b) {
  atomic {
    printf("OP %d fetch\n", _pid);
    lock(buffer_lock);
    if
    :: nqueue == 0 ->
       b = EMPTY;
#ifndef OLD_EMPTY_BY_BYTES
       /* the module writes down that this fetch got the empty buffer */
       inflight[ninflight] = EMPTY; ninflight++
#endif
    :: else ->
       b = input_queue[0];
       inflight[ninflight] = b; ninflight++;
       i = 0; REMOVE_BUFFER(input_queue, nqueue, i)
    fi;
    unlock(buffer_lock);
    if
    :: b == EMPTY ->
       if
       :: excused > 0 -> excused--
       :: else -> starved++
       fi
    :: else ->
#ifdef CHECK_P1
       assert(IS_HOST(b) && request == STAMP_OF(b));
#endif
       if
       :: IS_HOST(b) -> at_camera[SLOT(b)] = true
       :: else
       fi
    fi
  }
}

/* return_input_buffer_cb -> ReturnInputBuffer(the camera's record of b, its timestamp and
 * fence changed): the module returns its copy of the first entry in flight with that
 * identity, in fetch order; the empty buffer's entry returns nothing. */
inline return_input_buffer(b) {
  atomic {
    printf("OP %d giveback\n", _pid);
    if
    :: IS_HOST(b) -> at_camera[SLOT(b)] = false
    :: else
    fi;
    lock(buffer_lock);
    i = 0;
    do
#if defined(GIVEBACK_ANY)
    :: false -> skip
#elif defined(GIVEBACK_BY_STAMP)
    :: i < ninflight && STAMP_OF(inflight[i]) != CHANGED_STAMP -> i++
#else
    :: i < ninflight && IDENTITY(inflight[i]) != IDENTITY(b) -> i++
#endif
    :: else -> break
    od;
    if
    :: i < ninflight ->
       if
       :: inflight[i] != EMPTY -> host_takes_input(inflight[i])
       :: else
       fi;
       REMOVE_BUFFER(inflight, ninflight, i)
    :: else
    fi;
    unlock(buffer_lock)
  }
}

/* The end of a burst, after its last output's Start. */
inline end_burst() {
  atomic {
    lock(buffer_lock);
#ifdef OLD_BURST_END
    i = 0;
    do
    :: i < ninflight -> host_takes_input(inflight[i]); inflight[i] = 0; i++
    :: else -> break
    od;
    ninflight = 0;
    do
    :: nqueue > 0 -> nqueue--; input_queue[nqueue] = 0
    :: else -> break
    od;
#endif
    CLEAR_ENTRIES(pending, npending);
    CLEAR_ENTRIES(ready, nready);
    owed = 0;
    unlock(buffer_lock)
  }
}

/* reprocess_cb -> ReprocessCallback(output o), under the camera's delivery lock (outputs one
 * at a time). The count is touched by this callback alone, so its load and store are one step
 * with the burst end between them; with RACY_COUNT, deliveries overlap and the load is a step
 * of its own. */
inline reprocess_callback(o) {
  OPERATION {
  atomic {
#ifndef RACY_COUNT
    lock(delivery_lock);
#endif
    printf("OP %d output %d\n", _pid, o);
    delivered = (delivered + 1) % BURST;
    output_out[o] = true;
    if
    :: client_registered -> to_client!o
    :: else ->
#ifdef OLD_NO_CLIENT
       skip
#else
       host_takes_output(o)
#endif
    fi
  };
  start(result);
#ifdef RACY_COUNT
  count = reprocessed_count + 1;
#endif
  atomic {
#ifndef RACY_COUNT
    count = reprocessed_count + 1;
#endif
    if
    :: count == BURST ->
       end_burst();
#ifndef COUNT_NOT_RESET
       reprocessed_count = 0;
#endif
       started = false
    :: else -> reprocessed_count = count
    fi;
    count = 0;
    unlock(delivery_lock)
  }
  }
}

/* Delete(): flags cleared, inputs back, streams deleted, all under config_lock_. A failed
 * deletion puts the flags back and runs the burst check once. */
inline delete_module() {
  OPERATION {
  printf("OP %d delete\n", _pid);
  lock(config_lock);
#ifndef OLD_DELETE_FLAGS
  /* No Start submits from here on: a racing add finds the module unconfigured. */
  atomic {
    lock(buffer_lock);
    was_configured = configured;
    was_started = started;
#ifndef DELETE_KEEPS_CONFIGURED
    configured = false;
#endif
    started = false;
    unlock(buffer_lock)
  };
#endif
  atomic {
    lock(buffer_lock);
    /* The inputs in flight go back; the handed-out empty buffers stay in flight until the
     * camera gives them back, so a late give-back of one is never taken for a later input. */
    i = 0;
    ss = 0;
    do
    :: i < ninflight ->
       if
       :: inflight[i] == EMPTY -> inflight[ss] = EMPTY; ss++
       :: else -> host_takes_input(inflight[i])
       fi;
       i++
    :: else -> break
    od;
    i = ss;
    do
    :: i < ninflight -> inflight[i] = 0; i++
    :: else -> break
    od;
    ninflight = ss;
#ifndef OLD_DELETE
    i = 0;
    do
    :: i < nqueue -> host_takes_input(input_queue[i]); i++
    :: else -> break
    od;
#endif
    do
    :: nqueue > 0 -> nqueue--; input_queue[nqueue] = 0
    :: else -> break
    od;
    CLEAR_ENTRIES(pending, npending);
    CLEAR_ENTRIES(ready, nready);
    owed = 0;
    unlock(buffer_lock)
  };
  if
  :: atomic {
       /* DeleteReprocStream: the camera drops the requests it has not taken. */
       do
       :: nempty(requests) -> requests?_
       :: empty(requests) -> break
       od;
       deleted = true
     };
#ifdef OLD_DELETE_FLAGS
     atomic {
       lock(buffer_lock);
       configured = false;
       started = false;
       unlock(buffer_lock)
     };
#endif
     unlock(config_lock)
  :: DELETE_FAILS ->
     /* The camera keeps its streams and the requests it holds, whose inputs went back. */
     atomic {
       printf("HOST %d delete failed\n", _pid);
       excused = len(requests);
       lock(buffer_lock);
       started = was_started;
       configured = was_configured;
       count_ready(count);
       unlock(buffer_lock)
     };
#ifndef OLD_FAILED_DELETE
     burst_check(count);
#endif
     unlock(config_lock)
  fi
  }
}

/* A recorder service thread handing in buffers: the next frame's, in capture order, and now
 * and then a frame's buffer a second time: the same buffer only before the frame's result
 * goes in (the result waits for it), another buffer with its timestamp at any time. */
proctype Capture() {
  byte f, b, count;
  do
  :: atomic { next_frame < FRAMES -> f = next_frame; next_frame++ };
     b = FRAME(f);
     add_buff(b);
#if RESENDS > 0
     if
     :: atomic { resends > 0 && !result_begun[f] -> resends--; resending = f + 1 };
        add_buff(b);
        resending = 0
     :: atomic { resends > 0 -> resends--; b = SPARE(f) }; add_buff(b)
     :: true
     fi;
#endif
     b = 0
  :: else -> break
  od;
  host_done++
}

/* A service thread handing in results, in frame order: some in two parts, some never. */
proctype Results() {
  byte f, b, count;
  do
  :: atomic { next_result < FRAMES && resending != next_result + 1 ->
              f = next_result; next_result++; result_begun[f] = true };
     if
     :: add_result(f, WHOLE)
     :: atomic { partials > 0 -> partials-- }; add_result(f, 1); add_result(f, 2)
     :: atomic { missing > 0 -> missing-- }
     fi
  :: next_result == FRAMES -> break
  od;
  host_done++
}

/* A camera thread: takes the next request and fetches its input in submission order, needs a
 * free output buffer, gives the input back before or after the output is delivered. */
proctype Camera() {
  byte request, b, o, count;
end_idle:
  do
  :: atomic { !halted && isp_lock == 0 && nempty(requests) ->
              isp_lock = _pid + 1; requests?request; camera_busy++ };
     atomic {
       free_outputs > 0 ->
       free_outputs--;
       o = 0;
       do
       :: !output_free[o] -> o++
       :: else -> break
       od;
       output_free[o] = false;
       get_input_buffer(request, b);
       unlock(isp_lock)
     };
     if
     :: return_input_buffer(b); reprocess_callback(o)
     :: reprocess_callback(o); return_input_buffer(b)
     fi;
     atomic { camera_busy--; request = 0; b = 0; o = 0 }
  od
}

/* The client: returns each output through ReturnBuff, and may leave (ClearCallbacks) while
 * no output is being delivered. */
proctype Client() {
  byte o;
  bool may_leave = LEAVES;
end_serving:
  do
  :: to_client?o ->
     atomic { printf("OP %d returnbuff %d\n", _pid, o); host_takes_output(o) }
  :: may_leave && client_registered ->
     atomic { delivery_lock == 0 -> printf("OP %d clear\n", _pid); client_registered = false }
  od
}

/* Teardown after the last frame (with EARLY_TEARDOWN, also while frames are still being
 * added): stop the camera taking requests, wait for the work in hand, then Delete; after a
 * failed Delete, let the camera go on. Left out in some runs, so the module also ends
 * configured. */
proctype Teardown() {
  bool was_configured, was_started;
  byte count;
  host_done == 2 * ADDERS || EARLY_TEARDOWN;
  if
  :: TEARDOWN ->
     halted = true;
     camera_busy == 0;
     delete_module();
     halted = deleted
  :: true
  fi
}

/* Once nothing can move any more: what the host is owed. */
proctype Quiescence() {
  byte s;
  timeout ->
#ifdef CHECK_P6
  assert(starved == 0 && nqueue == 0);
#endif
#ifdef CHECK_P7
  for (s : 0 .. SLOTS - 1) {
    assert(!queued[s] || returned[s] > 0)
  }
#endif
#ifdef CHECK_P8
  assert((!configured || owed == 0) && reprocessed_count == delivered);
#endif
  skip
}

init {
  byte o;
  atomic {
    for (o : 0 .. OUTPUTS - 1) {
      output_free[o] = true
    }
    for (o : 1 .. ADDERS) {
      run Capture()
    }
    for (o : 1 .. ADDERS) {
      run Results()
    }
    for (o : 1 .. CAMERAS) {
      run Camera()
    }
    run Client();
    run Teardown();
    run Quiescence()
  }
}
