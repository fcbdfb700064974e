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
 *   PARTIAL   1: a failing deletion may have deleted the input stream before the output
 *             stream's deletion failed                   default 0
 *   DELETES   Delete calls the host makes: after a failed one it may halt the camera and
 *             Delete again                                default 1
 *   CREATE    1: after a successful Delete the host may Create again, while frames are still
 *             handed over, and the camera serves the new streams   default 0
 *   SWAP      1: a client that left may be replaced by another (SetCallbacks)   default 0
 *   REFUSALS  submissions the camera may refuse while its queue has room (another module's
 *             requests fill it)                          default 0
 *   HOST_START  1: after a refused submission the host calls Start once the camera has room
 *             default 0
 *   EMPTY_KEPT  empty buffers the camera may never give back   default 0
 *   STREAMS   2: a frame's buffer may be handed in again as another stream's buffer with the
 *             same identity (before its result)         default 1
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
 *   OLD_STALE_REQUEST Delete takes the queued inputs out of the queue without a placeholder, so
 *                     a request a failed Delete left at the camera fetches a later frame's input
 *   OLD_CREATE        Create runs no burst check: a burst paired while unconfigured waits
 *   OLD_EMPTY_OUTLIVES  a successful Delete keeps the placeholders and the records of handed-out
 *                     empty buffers
 *   OLD_SAME_BY_IDENTITY  a second buffer for a pending frame is the same buffer again when its
 *                     identity matches, whatever its stream
 *   OLD_DROP_NAMES    the burst end clears result-only entries (a hand-over during the burst's
 *                     last output among them) without naming them as dropped
 *   NO_RESUME         the host makes no Start after a refusal (its half of the resumption)
 *   PAIR_BY_ARRIVAL   a result pairs with the oldest pending entry, whatever its timestamp
 *   SPLIT_LOOKUP      a result's lookup and its pairing are two sections under the lock
 *   REPLACE_PART      a further part of a result replaces the earlier one instead of joining it
 *   PAIRED_STAYS_PENDING  a result that completes a buffer-only entry leaves it pending
 *   REPLACED_KEPT     a buffer replaced by another one for its pending frame never goes back
 *   EARLY_BURST_CHECK the burst check starts a burst one ready frame early
 *   CREATE_KEEPS_STARTED  Delete leaves started_ set, so the next Create is refused
 *   DELETE_RESETS_COUNT  Delete resets the output count, which the host counts from Create
 *
 * Properties (compile with -DONLY_P<n> to keep one of them; all are checked by default):
 *   P1 every request is served with its own frame's buffer
 *   P2 no input goes back to the host while the camera holds it
 *   P3 no buffer goes back twice
 *   P4 no buffer goes back that the host never handed in
 *   P5 no invalid end state for a host that keeps the contract (spin's own check)
 *   P6 once everything is delivered and given back, no accepted request waits for an input
 *   P7 every input queued for a request goes back to the host
 *   P8 once nothing moves, no frame of a complete burst (by the host's own mirror of pairing)
 *      waits unsubmitted while the module is configured, and the output count equals the
 *      outputs delivered in the current burst
 *   P9 the account: every buffer handed in goes back once, or is named as dropped (burst end,
 *      Delete), or is still held for a frame that waits; every result handed in reaches a
 *      request, is named as dropped, or waits; the lists hold no more than was handed in
 *   P10 no add, Create or failed Delete starts a burst before a burst's worth is ready
 *   P11 a Create after a successful Delete succeeds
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
#ifndef PARTIAL
#define PARTIAL 0
#endif
#ifndef DELETES
#define DELETES 1
#endif
#ifndef CREATE
#define CREATE 0
#endif
#ifndef SWAP
#define SWAP 0
#endif
#ifndef REFUSALS
#define REFUSALS 0
#endif
#ifndef HOST_START
#define HOST_START 0
#endif
#ifndef EMPTY_KEPT
#define EMPTY_KEPT 0
#endif
#ifndef STREAMS
#define STREAMS 1
#endif

#if defined(ONLY_P1) || defined(ONLY_P2) || defined(ONLY_P3) || defined(ONLY_P4) || \
    defined(ONLY_P5) || defined(ONLY_P6) || defined(ONLY_P7) || defined(ONLY_P8) || \
    defined(ONLY_P9) || defined(ONLY_P10) || defined(ONLY_P11)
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
#if !defined(SELECTED) || defined(ONLY_P9)
#define CHECK_P9 1
#endif
#if !defined(SELECTED) || defined(ONLY_P10)
#define CHECK_P10 1
#endif
#if !defined(SELECTED) || defined(ONLY_P11)
#define CHECK_P11 1
#endif

#define MAXLIST (FRAMES + PARTIALS + RESENDS + 1)

/* A buffer record as the module holds it. */
#define ZERO 0                   /* all 120 bytes zero: the buffer of a result-only entry */
#define EMPTY 1                  /* the module's empty buffer, handed over on an empty queue; in
                                  * the queue, the placeholder of a request whose input Delete
                                  * returned */
#define FRAME(f) ((f) + 2)       /* frame f's buffer from the host */
#define SPARE(f) ((f) + 2 + FRAMES)   /* another host buffer with frame f's timestamp */
#define OTHER(f) ((f) + 2 + 2 * FRAMES)   /* another stream's buffer with frame f's timestamp
                                           * and the identity of frame f's buffer */
#define IS_HOST(b) ((b) >= 2)
#define SLOT(b) ((b) - 2)        /* the buffer's line in the host's account */
#define FRAME_OF(b) (SLOT(b) % FRAMES)
#define KIND(b) (SLOT(b) / FRAMES)
#if STREAMS > 1
#define SLOTS (3 * FRAMES)
#elif RESENDS > 0
#define SLOTS (2 * FRAMES)
#else
#define SLOTS FRAMES
#endif
/* The int32 at byte 80, apart from the timestamp: the last frame's buffer has identity 0, as
 * the module's empty buffer has. */
#define IDENTITY(b) (IS_HOST(b) -> (KIND(b) == 1 -> 2 * FRAMES - 1 - FRAME_OF(b) : \
                                    FRAMES - 1 - FRAME_OF(b)) : 0)
/* The stream id at byte 72: 1 for another stream's buffer. */
#define STREAM_OF(b) (IS_HOST(b) -> (KIND(b) == 2 -> 1 : 0) : 0)
/* Frame f's sensor timestamp; no identity equals a timestamp. 0 is no timestamp. */
#define STAMP(f) ((f) + 1 + 2 * FRAMES)
#define STAMP_OF(b) (IS_HOST(b) -> STAMP(FRAME_OF(b)) : 0)
#define FRAME_OF_STAMP(s) ((s) - 1 - 2 * FRAMES)
/* The timestamp in a record the camera gives back: the camera may change every field but the
 * identity, and does. */
#define CHANGED_STAMP 0

/* Metadata: the parts of a frame's result that were appended, one bit each; 0 is empty. */
#define WHOLE 3

/* A request as the camera holds it: its result's own timestamp and parts (0: no result). */
#define REQUEST(s, p) ((s) * 4 + (p))
#define REQUEST_STAMP(r) ((r) / 4)
#define REQUEST_PARTS(r) ((r) % 4)

typedef Entry {
  byte stamp;                    /* the key the halves were paired on */
  byte buffer;
  byte parts;
  byte rframe                    /* the frame + 1 whose result the metadata holds, 0 none */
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
byte nids = 2;                   /* stream_ids_: the input and the output stream */
byte buffer_lock;                /* 0 free, else the holder's pid + 1 */
byte config_lock;

/* The host's account of its buffers. */
bool handed_in[SLOTS];
bool at_camera[SLOTS];
byte returned[SLOTS];
bool queued[SLOTS];              /* queued by the module as a request's input */
bool dropped[SLOTS];             /* named by the module as dropped (burst end, Delete) */
byte results[FRAMES];            /* 1 handed in, 2 reached a request, 4 named as dropped */
byte starved;                    /* fetches that found no input for an accepted request */
byte excused;                    /* requests whose inputs a failed Delete returned */
bool output_free[OUTPUTS];       /* the camera's output buffers */
bool output_out[OUTPUTS];        /* delivered and not yet back */
byte free_outputs = OUTPUTS;
/* The host's mirror of pairing, from what it handed in and the rules the docs give: per frame,
 * what waits for its other half (0 nothing, 1 to 3 a result's parts, 4 a buffer); the frames
 * paired and not yet submitted; the parts a frame's first request must carry. */
byte mirror[FRAMES];
byte mirror_ready;
byte want[FRAMES];               /* 0 until paired; 4 once paired twice (not compared) */
/* P8: the ready frames of a complete burst that no submission took yet, and the outputs
 * delivered in the current burst as the host counts them from Create. */
byte owed;
byte delivered;
byte kept_empties;               /* empty buffers of these streams the camera keeps */
byte stale_records;              /* records in flight (the oldest) left by streams deleted */
byte resume;                     /* refusals the host has not yet answered with Start */
byte refusals = REFUSALS;

/* The host's threads. */
byte next_frame;
byte next_result;
bool result_begun[FRAMES];
byte resending;                  /* frame + 1 whose buffer goes in again before its result */
byte partials = PARTIALS;
byte missing = MISSING;
byte resends = RESENDS;

/* The camera: accepted requests, in submission order. */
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

/* ReturnHostBuffer(stream, b): the host's checks on an input that comes back. */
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
              list[i - 1].parts = list[i].parts; list[i - 1].rframe = list[i].rframe; i++ \
  :: else -> break \
  od; \
  n--; \
  list[n].stamp = 0; list[n].buffer = 0; list[n].parts = 0; list[n].rframe = 0

#define REMOVE_BUFFER(list, n, i) \
  i++; \
  do \
  :: i < n -> list[i - 1] = list[i]; i++ \
  :: else -> break \
  od; \
  n--; \
  list[n] = 0

/* P9: a list never holds more entries than the halves the host handed in. */
#ifdef CHECK_P9
#define BOUNDED(n) assert(n < MAXLIST)
#else
#define BOUNDED(n) skip
#endif

#define APPEND_ENTRY(list, n, s, b, p, r) \
  BOUNDED(n); list[n].stamp = s; list[n].buffer = b; list[n].parts = p; list[n].rframe = r; n++

#define APPEND_BUFFER(list, n, b) \
  BOUNDED(n); list[n] = b; n++

/* The lists cleared (burst end, Delete): each half is named as dropped; with names 0 the
 * result-only entries are not. */
#define CLEAR_ENTRIES(list, n, names) \
  do \
  :: n > 0 -> n--; \
     if \
     :: IS_HOST(list[n].buffer) -> dropped[SLOT(list[n].buffer)] = true \
     :: else \
     fi; \
     if \
     :: list[n].rframe > 0 && (names || IS_HOST(list[n].buffer)) -> \
        results[list[n].rframe - 1] = results[list[n].rframe - 1] | 4 \
     :: else \
     fi; \
     list[n].stamp = 0; list[n].buffer = 0; list[n].parts = 0; list[n].rframe = 0 \
  :: else -> break \
  od

inline move_to_ready(i) {
  APPEND_ENTRY(ready, nready, pending[i].stamp, pending[i].buffer, pending[i].parts,
               pending[i].rframe);
  REMOVE_ENTRY(pending, npending, i)
}

inline find_pending(s, i) {
  i = 0;
  do
  :: i < npending && pending[i].stamp != s -> i++
  :: else -> break
  od
}

/* The host's mirror: frame f paired, its request to carry parts p. */
inline mirror_paired(f, p) {
  want[f] = (want[f] == 0 -> p : 4);
  mirror[f] = 0;
  mirror_ready++;
  if
  :: mirror_ready >= BURST -> owed = mirror_ready
  :: else
  fi
}

inline mirror_buffer(f) {
  if
  :: mirror[f] == 0 -> mirror[f] = 4
  :: mirror[f] == 4
  :: else -> mirror_paired(f, mirror[f])
  fi
}

inline mirror_part(f, p) {
  if
  :: mirror[f] == 0 -> mirror[f] = p
  :: mirror[f] == 4 -> mirror_paired(f, p)
  :: else -> mirror[f] = mirror[f] | p
  fi
}

/* The lists cleared as the host sees it: at the burst end it counts, and at Delete. */
inline mirror_clear() {
  i = 0;
  do
  :: i < FRAMES -> mirror[i] = 0; i++
  :: else -> break
  od;
  mirror_ready = 0;
  owed = 0
}

/* The ready list counted under the lock for the burst check. P10: a burst starts only once a
 * burst's worth is ready, as the host counts them. */
inline count_ready(count) {
#ifdef EARLY_BURST_CHECK
  count = nready + 1;
#else
  count = nready;
#endif
#ifdef CHECK_P10
  assert(count < BURST || mirror_ready >= BURST)
#endif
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
     ss = (ready[0].rframe != 0 -> REQUEST(STAMP(ready[0].rframe - 1), ready[0].parts) : 0);
     if
     :: ready[0].rframe != 0 ->
        results[ready[0].rframe - 1] = results[ready[0].rframe - 1] | 2
     :: else
     fi;
     APPEND_BUFFER(input_queue, nqueue, sb);
     i = 0; REMOVE_ENTRY(ready, nready, i);
     if
     :: mirror_ready > 0 -> mirror_ready--
     :: else
     fi;
     if
     :: owed > 0 -> owed--
     :: else
     fi;
     if
     :: IS_HOST(sb) -> queued[SLOT(sb)] = true
     :: else
     fi;
     if
     :: full(requests) || refusals > 0 ->
        /* A full queue refuses; one with room refuses while another module's requests fill
         * the camera. */
        if
        :: full(requests)
        :: nfull(requests) -> refusals--
        fi;
        printf("HOST %d submit refused\n", _pid);
        result = 1;
#if HOST_START
        resume = 1;
#endif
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
    if
    :: STREAM_OF(b) == 0 -> printf("OP %d process %d %d\n", _pid, FRAME_OF(b), IDENTITY(b))
    :: STREAM_OF(b) != 0 ->
       printf("OP %d process %d %d %d\n", _pid, FRAME_OF(b), IDENTITY(b), STREAM_OF(b))
    fi;
    handed_in[SLOT(b)] = true;
    mirror_buffer(FRAME_OF(b));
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
        * again (its stream and identity) stays the module's; another one goes back to its
        * own stream. */
       sb = pending[i].buffer;
       pending[i].buffer = b;
       if
#if defined(OLD_SAME_BUFFER)
       :: false
#elif defined(OLD_SAME_BY_IDENTITY)
       :: IDENTITY(sb) == IDENTITY(b)
#else
       :: IDENTITY(sb) == IDENTITY(b) && STREAM_OF(sb) == STREAM_OF(b)
#endif
#ifdef REPLACED_KEPT
       :: else
#else
       :: else -> host_takes_input(sb)
#endif
       fi
#endif
    :: else -> APPEND_ENTRY(pending, npending, ss, b, 0, 0)
    fi;
    count_ready(count);
    unlock(buffer_lock)
  };
  burst_check(count)
  }
}

/* AddResult's pairing under the lock, at the entry i that its lookup found. */
inline pair_result(f, part) {
  if
  :: i < npending && pending[i].parts == 0 ->
     pending[i].parts = part;
     pending[i].rframe = f + 1;
#ifdef PAIRED_STAYS_PENDING
     skip
#else
     move_to_ready(i)
#endif
  :: i < npending && pending[i].parts != 0 ->
     /* a further part of a result whose buffer has not come: the entry waits for it */
#ifdef REPLACE_PART
     pending[i].parts = part;
#else
     pending[i].parts = pending[i].parts | part;
#endif
#ifdef OLD_PAIRING
     move_to_ready(i)
#else
     skip
#endif
  :: else -> APPEND_ENTRY(pending, npending, ss, ZERO, part, f + 1)
  fi
}

/* AddResult(part of frame f's result). */
inline add_result(f, part) {
  OPERATION {
  atomic {
    printf("OP %d result %d %d\n", _pid, f, part);
    results[f] = results[f] | 1;
    mirror_part(f, part);
    lock(buffer_lock);
    ss = STAMP(f);
#ifdef PAIR_BY_ARRIVAL
    i = 0;
#else
    find_pending(ss, i);
#endif
#ifdef SPLIT_LOOKUP
    looked = i;
    unlock(buffer_lock)
  };
  atomic {
    lock(buffer_lock);
    ss = STAMP(f);
    i = looked;
    looked = 0;
#endif
    pair_result(f, part);
    count_ready(count);
    unlock(buffer_lock)
  };
  burst_check(count)
  }
}

/* get_input_buffer_cb -> GetInputBuffer; the camera checks what it got against its request:
 * P1, the buffer's timestamp is its result's own, with the parts the host handed over for
 * that pairing. */
inline get_input_buffer(request, b) {
  atomic {
    printf("OP %d fetch\n", _pid);
    lock(buffer_lock);
    if
    :: nqueue == 0 ->
       b = EMPTY;
#ifndef OLD_EMPTY_BY_BYTES
       /* the module writes down that this fetch got the empty buffer */
       APPEND_BUFFER(inflight, ninflight, EMPTY)
#endif
    :: else ->
       /* a placeholder hands over the empty buffer, written down the same way */
       b = input_queue[0];
#ifdef OLD_EMPTY_BY_BYTES
       if
       :: b != EMPTY -> APPEND_BUFFER(inflight, ninflight, b)
       :: else
       fi;
#else
       APPEND_BUFFER(inflight, ninflight, b);
#endif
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
       assert(IS_HOST(b) && REQUEST_STAMP(request) == STAMP_OF(b) &&
              REQUEST_PARTS(request) != 0 &&
              (want[FRAME_OF(b)] == 4 || REQUEST_PARTS(request) == want[FRAME_OF(b)]));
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
       if
       :: i < stale_records ->
#ifdef CHECK_P9
          /* the give-back of a real input taken by the record of an empty buffer of streams
           * that are gone: the input stays in flight until a later Delete */
          assert(!IS_HOST(b));
#endif
          stale_records--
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
#ifdef OLD_DROP_NAMES
    CLEAR_ENTRIES(pending, npending, 0);
#else
    CLEAR_ENTRIES(pending, npending, 1);
#endif
    CLEAR_ENTRIES(ready, nready, 1);
    unlock(buffer_lock)
  }
}

/* reprocess_cb -> ReprocessCallback(output o), under the camera's delivery lock (outputs one
 * at a time). The count is touched by this callback alone, so its load and store are one step
 * with the burst end between them; with RACY_COUNT, deliveries overlap and the load is a step
 * of its own. The host counts the burst's end when the call for its last output returns. */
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
    if
    :: delivered == 0 -> mirror_clear()
    :: else
    fi;
    count = 0;
    unlock(delivery_lock)
  }
  }
}

/* Delete(): flags cleared, inputs back, streams deleted, all under config_lock_. Each queued
 * input goes back and leaves a placeholder, since the camera may still hold its request. A
 * failed deletion puts the flags back and runs the burst check once; a successful one drops
 * the placeholders and the records of handed-out empty buffers with the streams. */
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
#ifndef CREATE_KEEPS_STARTED
    started = false;
#endif
#ifdef DELETE_RESETS_COUNT
    reprocessed_count = 0;
#endif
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
    i = 0;
    do
    :: i < nqueue ->
       if
       :: input_queue[i] != EMPTY ->
#ifndef OLD_DELETE
          host_takes_input(input_queue[i]);
#endif
          input_queue[i] = EMPTY
       :: else
       fi;
       i++
    :: else -> break
    od;
#if defined(OLD_STALE_REQUEST) || defined(OLD_DELETE)
    do
    :: nqueue > 0 -> nqueue--; input_queue[nqueue] = 0
    :: else -> break
    od;
#endif
    CLEAR_ENTRIES(pending, npending, 1);
    CLEAR_ENTRIES(ready, nready, 1);
    mirror_clear();
    unlock(buffer_lock)
  };
  if
  :: atomic {
       /* DeleteReprocStream for each stream left: the camera drops the requests it has not
        * taken; the module forgets the streams, the placeholders and the empty buffers'
        * records. */
       do
       :: nempty(requests) -> requests?_
       :: empty(requests) -> break
       od;
       deleted = true;
       excused = 0;
       kept_empties = 0;
       lock(buffer_lock);
       nids = 0;
#ifndef OLD_EMPTY_OUTLIVES
       do
       :: nqueue > 0 -> nqueue--; input_queue[nqueue] = 0
       :: else -> break
       od;
       do
       :: ninflight > 0 -> ninflight--; inflight[ninflight] = 0
       :: else -> break
       od;
#else
       /* only empty buffers' records are left in flight: they belong to the streams gone */
       stale_records = ninflight;
#endif
       unlock(buffer_lock)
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
     /* The camera keeps its streams and the requests it holds, whose inputs went back. The
      * deletion failed at the first stream left, or (PARTIAL) after the input stream went. */
     atomic {
       if
       :: printf("HOST %d delete failed\n", _pid)
       :: PARTIAL && nids == 2 -> printf("HOST %d delete partial\n", _pid); nids = 1
       fi;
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

/* Create() after a successful Delete: refused while configured or started; the count reset,
 * the streams created, and a burst paired meanwhile submitted by the burst check. */
inline create_module() {
  OPERATION {
  atomic {
    printf("OP %d create\n", _pid);
    lock(config_lock);
    if
    :: configured || started ->
#ifdef CHECK_P11
       assert(false);
#endif
       skip
    :: else ->
       reprocessed_count = 0;
       delivered = 0;
       deleted = false;
       nids = 2;
       configured = true
    fi;
    lock(buffer_lock);
    count = 0;
    if
    :: configured -> count_ready(count)
    :: else
    fi;
    unlock(buffer_lock)
  };
#ifndef OLD_CREATE
  burst_check(count);
#endif
  atomic { count = 0; unlock(config_lock) }
  }
}

/* A recorder service thread handing in buffers: the next frame's, in capture order, and now
 * and then a frame's buffer a second time: the same buffer or another stream's buffer with its
 * identity only before the frame's result goes in (the result waits for it), another buffer
 * with its timestamp at any time. */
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
#if STREAMS > 1
     :: atomic { resends > 0 && !result_begun[f] -> resends--; resending = f + 1; b = OTHER(f) };
        add_buff(b);
        resending = 0
#endif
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
  byte f, b, count, looked;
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
 * free output buffer, gives the input back before or after the output is delivered (or, with
 * EMPTY_KEPT, never gives an empty buffer back). */
proctype Camera() {
  byte request, b, o, count;
  byte kept = EMPTY_KEPT;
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
     :: atomic { b == EMPTY && kept > 0 -> kept--; kept_empties++ }; reprocess_callback(o)
     fi;
     atomic { camera_busy--; request = 0; b = 0; o = 0 }
  od
}

/* The client: returns each output through ReturnBuff, and may leave (ClearCallbacks) while
 * no output is being delivered; with SWAP, another client may then register (SetCallbacks). */
proctype Client() {
  byte o;
  bool may_leave = LEAVES;
  bool may_join = SWAP;
end_serving:
  do
  :: to_client?o ->
     atomic { printf("OP %d returnbuff %d\n", _pid, o); host_takes_output(o) }
  :: may_leave && client_registered ->
     atomic { delivery_lock == 0 -> printf("OP %d clear\n", _pid); client_registered = false }
  :: may_join && !client_registered ->
     atomic {
       delivery_lock == 0 -> printf("OP %d setcallbacks\n", _pid);
       client_registered = true; may_join = false
     }
  od
}

/* After a refused submission the host calls Start once its camera has room (the docs name it
 * as the call that resumes a burst). */
proctype HostStart() {
end_waiting:
  do
  :: atomic { resume > 0 && nfull(requests) -> resume = 0 };
#ifndef NO_RESUME
     OPERATION { printf("OP %d start\n", _pid); start(result) }
#else
     skip
#endif
  od
}

/* Teardown after the last frame (with EARLY_TEARDOWN, also while frames are still being
 * added): stop the camera taking requests, wait for the work in hand, then Delete; after a
 * failed Delete, let the camera go on, and (DELETES) try again; after a successful one
 * (CREATE), Create again and let the camera serve the new streams. Left out in some runs, so
 * the module also ends configured. */
proctype Teardown() {
  bool was_configured, was_started;
  byte count, deletes = DELETES;
  host_done == 2 * ADDERS || EARLY_TEARDOWN;
  if
  :: TEARDOWN ->
     do
     :: deletes > 0 ->
        deletes--;
        halted = true;
        camera_busy == 0;
        delete_module();
        halted = deleted;
        if
        :: deleted -> break
        :: true
        fi
     :: deletes == 0 -> break
     :: deletes < DELETES -> break
     od;
#if CREATE
     if
     :: deleted -> create_module(); halted = false
     :: true
     fi
#endif
  :: true
  fi
}

/* Once nothing can move any more: what the host is owed. */
/* An input still in flight after its give-back, which took the record of an empty buffer
 * fetched before it (the same identity, 0) that the camera keeps: it goes back at that one's
 * give-back or at Delete. Matching by identity alone cannot tell the two give-backs apart. */
#define BEHIND_EMPTY(s, k, behind) \
  behind = false; \
  for (k : 0 .. MAXLIST - 1) { \
    behind = behind || (kept_empties > 0 && k < ninflight && inflight[k] == s + 2) \
  }

proctype Quiescence() {
  byte s, k;
  bool held, behind;
  timeout ->
#ifdef CHECK_P6
  assert(starved == 0 && nqueue == 0);
#endif
#ifdef CHECK_P7
  for (s : 0 .. SLOTS - 1) {
    BEHIND_EMPTY(s, k, behind);
    assert(!queued[s] || returned[s] > 0 || behind)
  }
#endif
#ifdef CHECK_P8
  assert((!configured || owed == 0) && reprocessed_count == delivered);
#endif
#ifdef CHECK_P9
  /* A buffer neither back nor named as dropped is held for a frame that waits (or in flight
   * behind an empty buffer the camera keeps, until Delete); a
   * result that reached no request and was not named as dropped waits in an entry. */
  for (s : 0 .. SLOTS - 1) {
    BEHIND_EMPTY(s, k, held);
    for (k : 0 .. MAXLIST - 1) {
      held = held || (k < npending && pending[k].buffer == s + 2) ||
             (k < nready && ready[k].buffer == s + 2) || (k < nqueue && input_queue[k] == s + 2)
    }
    assert(!handed_in[s] || returned[s] + dropped[s] == 1 || (returned[s] == 0 && held) ||
           at_camera[s])
  }
  for (s : 0 .. FRAMES - 1) {
    held = false;
    for (k : 0 .. MAXLIST - 1) {
      held = held || (k < npending && pending[k].rframe == s + 1) ||
             (k < nready && ready[k].rframe == s + 1)
    }
    assert(results[s] == 0 || (results[s] & 6) != 0 || held)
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
#if HOST_START
    run HostStart();
#endif
    run Quiescence()
  }
}
