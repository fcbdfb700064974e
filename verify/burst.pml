/*
 * The module's per-frame protocol: burst assembly, the reprocess cycle and Delete, with the
 * host's capture and result threads, the camera's threads and a client around it.
 *
 * Each module operation is written in the code's step order. A section that the code runs
 * under buffer_lock_ is one atomic step after the lock is taken; what the code does between
 * two sections (the burst check, the client delivery, the output count) are steps of their own,
 * so other threads can run in between exactly where they can in the code.
 *
 * Bounds (override with -D; verify/run.sh says which runs use which):
 *   BURST     frames per burst                          default 2
 *   FRAMES    frames the capture thread takes            default 4
 *   CAMERAS   camera threads fetching inputs             default 2
 *   OUTPUTS   output buffers the camera owns             default 2
 *   QDEPTH    requests the camera queues; it refuses a submission when full   default 1
 *   PARTIALS  frames whose result comes in two parts     default 1
 *   MISSING   frames whose result never comes            default 1
 *   LEAVES    1: the client may leave at any point       default 1
 *   TEARDOWN  1: the host may halt the camera and Delete after its last frame   default 1
 *   EARLY_TEARDOWN  1: that Delete may also come while frames are still being added  default 0
 *
 * Planted faults, one at a time; all but the last are the module's behaviour before it was
 * mended (verify/faults.txt says which property finds each):
 *   OLD_BURST_END     the burst's last output returns the in-flight inputs and drops the queue
 *   OLD_DELETE        Delete returns the in-flight inputs and drops the queued ones
 *   OLD_REFUSED       a refused submission's buffer is taken out of the queue and dropped
 *   OLD_PAIRING       any second half makes a pending entry ready: a second result with no
 *                     buffer, a second buffer with no result
 *   OLD_NO_CLIENT     an output delivered with no client registered is forgotten
 *   OLD_DELETE_FLAGS  Delete clears configured_ only after it deleted the streams, so an add
 *                     racing it submits a request whose input stays queued past Delete
 *   HALF_MENDED_REFUSED   a refused submission's buffer goes back but stays queued (a mend
 *                     done halfway: no earlier behaviour returned a buffer twice)
 *
 * Properties (compile with -DONLY_P<n> to keep one of them; all are checked by default):
 *   P1 every request is served with its own frame's buffer
 *   P2 no input goes back to the host while the camera holds it
 *   P3 no buffer goes back twice
 *   P4 no buffer goes back that the host never handed in
 *   P5 no invalid end state for a host that keeps the contract (spin's own check)
 *   P6 once everything is delivered and given back, no accepted request waits for an input
 *   P7 every input queued for a request goes back to the host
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
#ifndef LEAVES
#define LEAVES 1
#endif
#ifndef TEARDOWN
#define TEARDOWN 1
#endif
#ifndef EARLY_TEARDOWN
#define EARLY_TEARDOWN 0
#endif

#if defined(ONLY_P1) || defined(ONLY_P2) || defined(ONLY_P3) || defined(ONLY_P4) || \
    defined(ONLY_P5) || defined(ONLY_P6) || defined(ONLY_P7)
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

#define MAXLIST (FRAMES + PARTIALS + 1)

/* A buffer record as the module holds it. */
#define ZERO 0                   /* all 120 bytes zero: the buffer of a result-only entry */
#define EMPTY 1                  /* the module's empty buffer, handed over on an empty queue */
#define FRAME(f) ((f) + 2)       /* frame f's buffer from the host */
#define IS_FRAME(b) ((b) >= 2)
#define FRAME_OF(b) ((b) - 2)
#define IDENTITY(b) (IS_FRAME(b) -> FRAME_OF(b) + 1 : 0)   /* the int32 at byte 80 */
#define STAMP(f) ((f) + 1)       /* frame f's sensor timestamp */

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
byte inflight[MAXLIST];
byte ninflight;
bool configured = true;          /* Create has run before the first frame */
bool started;
byte reprocessed_count;
byte buffer_lock;                /* 0 free, else the holder's pid + 1 */
byte config_lock;

/* The host's account of its buffers. */
bool handed_in[FRAMES];
bool at_camera[FRAMES];
byte returned[FRAMES];
bool submitted[FRAMES];          /* a request for the frame's result reached the host */
byte starved;                    /* fetches that found no input for an accepted request */
bool output_free[OUTPUTS];       /* the camera's output buffers */
bool output_out[OUTPUTS];        /* delivered and not yet back */
byte free_outputs = OUTPUTS;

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
  assert(IS_FRAME(b) && handed_in[FRAME_OF(b)]);
#endif
  if
  :: IS_FRAME(b) ->
#ifdef CHECK_P2
     assert(!at_camera[FRAME_OF(b)]);
#endif
#ifdef CHECK_P3
     assert(returned[FRAME_OF(b)] == 0);
#endif
     returned[FRAME_OF(b)]++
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

/* Start(): submits the oldest ready frame; result 1 when it fails. The configured_ test comes
 * before the lock in the code; it is one step with the section here because the code tests the
 * flag again under the lock, and that test decides. */
inline start(result) {
  atomic {
    lock(buffer_lock);
    if
    :: !configured -> result = 1
    :: else ->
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
          :: ss != 0 -> submitted[ss - 1] = true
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
    fi;
    unlock(buffer_lock)
  }
}

inline burst_check(count) {
  if
  :: count >= BURST -> start(result)
  :: else
  fi
}

/* Process -> AddBuff(frame f's buffer). */
inline add_buff(f) {
  OPERATION {
  atomic {
    printf("OP %d process %d\n", _pid, f);
    handed_in[f] = true;
    lock(buffer_lock);
    find_pending(STAMP(f), i);
    if
    :: i < npending && pending[i].parts != 0 ->
       pending[i].buffer = FRAME(f);
       move_to_ready(i)
    :: i < npending && pending[i].parts == 0 ->
#ifdef OLD_PAIRING
       pending[i].buffer = FRAME(f);
       move_to_ready(i)
#else
       /* a second buffer with no result yet: it replaces the first, which goes back */
       b = pending[i].buffer;
       pending[i].buffer = FRAME(f);
       host_takes_input(b)
#endif
    :: else -> APPEND_ENTRY(pending, npending, STAMP(f), FRAME(f), 0)
    fi;
    count = nready;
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
    find_pending(STAMP(f), i);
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
    :: else -> APPEND_ENTRY(pending, npending, STAMP(f), ZERO, part)
    fi;
    count = nready;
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
    :: nqueue == 0 -> b = EMPTY
    :: else ->
       b = input_queue[0];
       inflight[ninflight] = b; ninflight++;
       i = 0; REMOVE_BUFFER(input_queue, nqueue, i)
    fi;
    unlock(buffer_lock);
    if
    :: b == EMPTY -> starved++
    :: else ->
#ifdef CHECK_P1
       assert(IS_FRAME(b) && request == STAMP(FRAME_OF(b)));
#endif
       if
       :: IS_FRAME(b) -> at_camera[FRAME_OF(b)] = true
       :: else
       fi
    fi
  }
}

/* return_input_buffer_cb -> ReturnInputBuffer: the module returns its copy with that id. */
inline return_input_buffer(b) {
  atomic {
    printf("OP %d giveback\n", _pid);
    if
    :: IS_FRAME(b) -> at_camera[FRAME_OF(b)] = false
    :: else
    fi;
    lock(buffer_lock);
    /* the empty buffer is no host buffer: its identity could match a real input in flight */
    i = (b == EMPTY -> ninflight : 0);
    do
    :: i < ninflight && IDENTITY(inflight[i]) != IDENTITY(b) -> i++
    :: else -> break
    od;
    if
    :: i < ninflight ->
       host_takes_input(inflight[i]);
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
    unlock(buffer_lock)
  }
}

/* reprocess_cb -> ReprocessCallback(output o), under the camera's delivery lock (outputs one
 * at a time). The count is touched by this callback alone, so its increment is one step with
 * the burst end that follows it. */
inline reprocess_callback(o) {
  OPERATION {
  atomic {
    lock(delivery_lock);
    printf("OP %d output %d\n", _pid, o);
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
  atomic {
    reprocessed_count++;
    if
    :: reprocessed_count == BURST ->
       end_burst();
       reprocessed_count = 0;
       started = false
    :: else
    fi;
    unlock(delivery_lock)
  }
  }
}

/* Delete(): flags cleared, inputs back, streams deleted, all under config_lock_. */
inline delete_module() {
  OPERATION {
  printf("OP %d delete\n", _pid);
  lock(config_lock);
#ifndef OLD_DELETE_FLAGS
  /* No Start submits from here on: a racing add finds the module unconfigured. */
  atomic {
    lock(buffer_lock);
    configured = false;
    started = false;
    unlock(buffer_lock)
  };
#endif
  atomic {
    lock(buffer_lock);
    i = 0;
    do
    :: i < ninflight -> host_takes_input(inflight[i]); inflight[i] = 0; i++
    :: else -> break
    od;
    ninflight = 0;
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
    unlock(buffer_lock)
  };
  /* DeleteReprocStream: the camera drops the requests it has not taken. */
  atomic {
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
  }
}

/* The recorder service's capture thread: every frame's buffer, in capture order. */
proctype Capture() {
  byte f, b, count;
  for (f : 0 .. FRAMES - 1) {
    add_buff(f)
  }
  host_done++
}

/* The service's result thread: results in frame order; some come in two parts, some never. */
proctype Results() {
  byte f, b, count;
  byte partials = PARTIALS, missing = MISSING;
  for (f : 0 .. FRAMES - 1) {
    if
    :: add_result(f, WHOLE)
    :: partials > 0 -> partials--; add_result(f, 1); add_result(f, 2)
    :: missing > 0 -> missing--
    fi
  }
  host_done++
}

/* A camera thread: takes the next request and fetches its input in submission order, needs a
 * free output buffer, gives the input back before or after the output is delivered. */
proctype Camera() {
  byte request, b, o;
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
     :: b != EMPTY -> return_input_buffer(b); reprocess_callback(o)
     :: b != EMPTY -> reprocess_callback(o); return_input_buffer(b)
     :: b == EMPTY -> reprocess_callback(o)  /* nothing to give back; no input in the output */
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
 * added): stop the camera taking requests, wait for the work in hand,
 * then Delete. Left out in some runs, so the module also ends configured. */
proctype Teardown() {
  host_done == 2 || EARLY_TEARDOWN;
  if
  :: TEARDOWN ->
     halted = true;
     camera_busy == 0;
     delete_module()
  :: true
  fi
}

/* Once nothing can move any more: what the host is owed. */
proctype Quiescence() {
  byte f;
  timeout ->
#ifdef CHECK_P6
  assert(starved == 0 && nqueue == 0);
#endif
#ifdef CHECK_P7
  for (f : 0 .. FRAMES - 1) {
    assert(!submitted[f] || returned[f] > 0)
  }
#endif
  skip
}

init {
  byte o;
  atomic {
    for (o : 0 .. OUTPUTS - 1) {
      output_free[o] = true
    }
    run Capture();
    run Results();
    for (o : 1 .. CAMERAS) {
      run Camera()
    }
    run Client();
    run Teardown();
    run Quiescence()
  }
}
