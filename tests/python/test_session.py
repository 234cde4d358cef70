"""Session and stream(): frames ready after four newer pushes, at most five
waiting, bounded memory, fresh arrays, and two sessions in two threads."""
import sys
import threading
import time

import numpy as np
import pytest

import corvane
from conftest import make_sequence

H, W = 24, 32


@pytest.fixture(scope="module")
def cfa(tmp_path_factory):
    return make_sequence(tmp_path_factory.mktemp("seq"), W, H, 40)[0]


def test_frames_are_ready_after_four_newer_pushes(cfa):
    expected = corvane.demosaic(cfa[:10])
    with corvane.Session(W, H) as session:
        assert (session.width, session.height, session.max_value) == (W, H, 255)
        assert session.layout == "GRBG" and session.dtype == np.uint8
        for frame in cfa[:4]:
            session.push(frame)
            assert session.pull() is None
        outputs = []
        for frame in cfa[4:10]:
            session.push(frame)
            outputs.append(session.pull())
            assert session.pull() is None
        session.finish()
        session.finish()  # again: nothing happens
        while (rgb := session.pull()) is not None:
            outputs.append(rgb)
        assert session.pull() is None
    assert np.array_equal(np.stack(outputs), expected)


def test_a_push_that_would_drop_a_ready_frame_is_refused(cfa):
    session = corvane.Session(W, H)
    for frame in cfa[:9]:  # frames 1 to 5 ready, unpulled
        session.push(frame)
    with pytest.raises(RuntimeError, match="out of order.*pull"):
        session.push(cfa[9])
    first = session.pull()  # nothing was lost: the refused push changed nothing
    session.push(cfa[9])
    session.finish()
    rest = []
    while (rgb := session.pull()) is not None:
        rest.append(rgb)
    assert np.array_equal(np.stack([first] + rest), corvane.demosaic(cfa[:10]))
    with pytest.raises(RuntimeError, match="push after finish"):
        session.push(cfa[0])
    session.close()
    session.close()  # again: nothing happens
    assert session.closed
    for call in (lambda: session.push(cfa[0]), session.pull, session.finish):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_the_context_manager_closes_the_session(cfa):
    with corvane.Session(W, H, layout="rggb", threads=2, refine=False, max_value=1023,
                         kernels="portable") as session:
        assert (session.layout, session.threads, session.refine, session.max_value,
                session.kernels, session.dtype) == ("RGGB", 2, False, 1023, "portable", np.uint16)
    assert session.closed


def test_stream_takes_input_frames_only_as_needed(cfa):
    taken = []

    def frames():
        for frame in cfa:
            taken.append(1)
            yield frame

    outputs, taken_at = [], []
    for rgb in corvane.stream(frames()):
        taken_at.append(len(taken))
        outputs.append(rgb)
    assert len(outputs) == 40
    # Output k (from 0) comes once frame k + 5 is taken: the four newer ones
    # and no more; at the end, every frame is in.
    assert taken_at == [min(k + 5, 40) for k in range(40)]
    # Every output is the caller's own: later ones do not change earlier ones.
    assert len({id(rgb) for rgb in outputs}) == 40
    assert all(rgb.base is None or not any(rgb.base is o.base for o in outputs if o is not rgb)
               for rgb in outputs)
    assert np.array_equal(np.stack(outputs), corvane.demosaic(cfa))


def test_stream_stops_early_without_reading_on():
    taken = []

    def frames():
        while True:
            taken.append(1)
            yield np.zeros((H, W), dtype=np.uint8)

    generator = corvane.stream(frames())
    for _ in range(3):
        next(generator)
    generator.close()
    assert len(taken) == 7


def test_two_sessions_in_two_threads_give_the_same_bytes(cfa):
    expected = corvane.demosaic(cfa[:16])
    results, errors = {}, []

    def run(index):
        try:
            results[index] = corvane.demosaic(cfa[:16], threads=2 if index else 1)
        except Exception as error:  # reported below, a thread cannot fail the test
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    assert all(np.array_equal(results[i], expected) for i in range(2))


def test_the_interpreter_lock_is_released_while_frames_are_processed(cfa):
    # With a switch interval far longer than the test, a thread waiting for
    # the interpreter lock gets it only when the holder lets it go: the
    # counter below advances during push() and pull() only if they release it.
    big = np.tile(cfa[:8], (1, 4, 4))
    ticks, done = [0], threading.Event()

    def count():
        while not done.is_set():
            ticks[0] += 1
            time.sleep(0)  # lets the lock go, then waits for it again

    session = corvane.Session(big.shape[2], big.shape[1])
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        during_push, during_pull = [], []
        for frame in big:
            before = ticks[0]
            session.push(frame)
            during_push.append(ticks[0] - before)
        session.finish()
        while True:
            before = ticks[0]
            rgb = session.pull()  # refines the waiting frame
            if rgb is None:
                break
            during_pull.append(ticks[0] - before)
    finally:
        done.set()
        counter.join()
        sys.setswitchinterval(interval)
        session.close()
    assert sum(during_push) > 0 and sum(during_pull) > 0, (during_push, during_pull)


def test_one_session_shared_by_threads_takes_one_call_at_a_time(cfa):
    # One thread pushes, another pulls, a third reads the attributes: the
    # session's lock keeps the C session to one call at a time, so every
    # frame comes out once, in order, with the bytes of a session used alone.
    expected = corvane.demosaic(cfa[:24])
    session = corvane.Session(W, H, threads=2)
    pulled, errors, stop = [], [], threading.Event()

    def pusher():
        try:
            for frame in cfa[:24]:
                while True:
                    try:
                        session.push(frame)
                        break
                    except RuntimeError:  # five ready frames wait: the puller catches up
                        time.sleep(0.0005)
            session.finish()
        except Exception as error:
            errors.append(error)

    def puller():
        try:
            out = np.empty((H, W, 3), np.uint8)
            while len(pulled) < 24:
                rgb = session.pull(out=out) if len(pulled) % 2 else session.pull()
                if rgb is not None:
                    pulled.append(rgb.copy())
        except Exception as error:
            errors.append(error)

    def reader():
        while not stop.is_set():
            session.closed, session.finished, session.width

    threads = [threading.Thread(target=t, daemon=True) for t in (pusher, puller, reader)]
    for thread in threads:
        thread.start()
    threads[0].join()
    threads[1].join(timeout=60)
    stop.set()
    threads[2].join()
    assert not errors and len(pulled) == 24
    assert np.array_equal(np.stack(pulled), expected)
    assert session.pull() is None
    session.close()


def test_closing_a_session_another_thread_is_using():
    # close() waits for the call in progress; the other thread's next call
    # finds the session closed and raises, never reaches freed buffers.
    frame = np.zeros((240, 320), np.uint8)
    session = corvane.Session(320, 240)
    outcome = []

    def work():
        try:
            while True:
                session.push(frame)
                while session.pull() is not None:
                    pass
        except ValueError as error:
            outcome.append(str(error))

    worker = threading.Thread(target=work, daemon=True)
    worker.start()
    time.sleep(0.05)
    session.close()
    worker.join(timeout=60)
    assert outcome == ["the session is closed"] and session.closed
