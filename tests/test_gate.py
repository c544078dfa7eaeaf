"""The gate table and the Gate class."""
import math
import re

import numpy as np
import pytest

from borvane import Gate, InternalFailure
from borvane import _testing
from conftest import as_python_hash, run_fresh


def _phase(theta):
    return complex(math.cos(theta), math.sin(theta))


def _diag(*d):
    return np.diag(np.array(d, dtype=complex))


R = math.sqrt(0.5)
CTRL = lambda u: np.block([[np.eye(2), np.zeros((2, 2))], [np.zeros((2, 2)), u]]).astype(complex)  # noqa: E731

# (display name, matrix, display name of the adjoint), in table order,
# written from the matrix conventions independently of the native table.
BUILTINS = [
    ("i", np.eye(2, dtype=complex), "i"),
    ("h", np.array([[R, R], [R, -R]], dtype=complex), "h"),
    ("x", np.array([[0, 1], [1, 0]], dtype=complex), "x"),
    ("z", _diag(1, -1), "z"),
    ("y", np.array([[0, -1j], [1j, 0]]), "y"),
    ("s", _diag(1, 1j), "sdg"),
    ("sdg", _diag(1, -1j), "s"),
    ("t", _diag(1, _phase(math.pi / 4)), "tdg"),
    ("tdg", _diag(1, _phase(math.pi / 4).conjugate()), "t"),
    ("cx", CTRL(np.array([[0, 1], [1, 0]])), "cx"),
    ("cz", _diag(1, 1, 1, -1), "cz"),
    ("cy", CTRL(np.array([[0, -1j], [1j, 0]])), "cy"),
    ("cs", _diag(1, 1, 1, 1j), "csdg"),
    ("csdg", _diag(1, 1, 1, -1j), "cs"),
    ("swap", np.array([[1, 0, 0, 0], [0, 0, 1, 0], [0, 1, 0, 0], [0, 0, 0, 1]], dtype=complex), "swap"),
    ("t1/2", _diag(1, _phase(math.pi / 8)), "tdg1/2"),
    ("tdg1/2", _diag(1, _phase(math.pi / 8).conjugate()), "t1/2"),
    ("rz(pi/3)", _diag(1, _phase(math.pi / 3)), "rz(-pi/3)"),
    ("rz(-pi/3)", _diag(1, _phase(math.pi / 3).conjugate()), "rz(pi/3)"),
    ("rz(pi/5)", _diag(1, _phase(math.pi / 5)), "rz(-pi/5)"),
    ("rz(-pi/5)", _diag(1, _phase(math.pi / 5).conjugate()), "rz(pi/5)"),
    ("rz(pi/16)", _diag(1, _phase(math.pi / 16)), "rz(-pi/16)"),
    ("rz(-pi/16)", _diag(1, _phase(math.pi / 16).conjugate()), "rz(pi/16)"),
]


def test_builtin_table_in_order(siphash):
    gates = [Gate.from_name(name) for name, _, _ in BUILTINS]
    # Handles are visible through the stable hash: SipHash of the index as 2 bytes.
    oracle = siphash([i.to_bytes(2, "little") for i in range(len(BUILTINS))])
    assert [hash(g) for g in gates] == oracle
    for g, (name, matrix, adjoint) in zip(gates, BUILTINS):
        assert str(g) == name
        m = g.matrix
        assert m.dtype == np.complex128 and m.flags["F_CONTIGUOUS"]
        # Exact doubles, not approximations.
        assert np.array_equal(m, matrix), name
        assert g.nqargs == int(math.log2(len(matrix)))
        assert str(g.adjoint()) == adjoint


def test_builtin_names_and_params():
    rz = Gate.from_name("rz(pi/3)")
    assert (rz.name, rz.params, rz.params_f) == ("rz", ["pi/3"], [1.0471975511965976])
    assert Gate.from_name("rz") is None
    assert Gate.from_name("H") is None
    assert Gate.from_name("cx").params_f == []


def test_matrix_is_a_fresh_copy():
    h = Gate.from_name("h")
    m = h.matrix
    m[0, 0] = 5
    assert h.matrix[0, 0] == R


def test_user_gate_with_existing_matrix_is_that_gate():
    x = Gate.from_name("x")
    g = Gate("not", [], np.array([[0, 1], [1, 0]], dtype=complex))
    assert g == x and hash(g) == hash(x) and g.name == "x"
    # Differences far below 2^-24 do not make a new gate either.
    g2 = Gate("x2", [], [[1e-12 + 0j, 1], [1, 0]])
    assert g2 == x


def test_fresh_process_indices_and_dagger_name(siphash):
    out = run_fresh(
        """
        import numpy as np
        from borvane import Gate
        g = Gate("g", [], np.diag([1, np.exp(0.3j)]))
        a = g.adjoint()
        print(hash(g), hash(a), a.name, hash(a.adjoint()), hash(g.adjoint()))
        print(np.array_equal(a.matrix, np.diag([1, np.exp(0.3j)]).conj().T))
        """
    )
    first, second = out.splitlines()
    h23, h24 = siphash([(23).to_bytes(2, "little"), (24).to_bytes(2, "little")])
    assert first.split() == [str(h23), str(h24), "g\u2020", str(h23), str(h24)]
    assert second == "True"


@pytest.mark.parametrize(
    "matrix, message",
    [
        (np.eye(3, dtype=complex), "Matrix must have a number of rows that is a power of two"),
        (np.zeros((0, 0), dtype=complex), "Matrix must have a number of rows that is a power of two"),
        (np.zeros((2, 4), dtype=complex), "Matrix must be squared"),
        (np.zeros((4, 2), dtype=complex), "Matrix must be squared"),
        (np.eye(2, dtype=complex)[::-1], "negative strides"),
    ],
)
def test_matrix_preconditions(matrix, message):
    with pytest.raises(InternalFailure, match=message):
        Gate("bad", [], matrix)


@pytest.mark.parametrize(
    "matrix",
    [np.eye(2), np.eye(2, dtype=int), np.eye(2, dtype=np.complex64), [1j, 0j], [[[1j]]], "ab", None],
)
def test_matrix_must_be_two_dimensional_complex128(matrix):
    with pytest.raises(TypeError, match="^argument 'matrix': "):
        Gate("bad", [], matrix)


def test_matrix_conversions_accepted():
    phase = np.exp(0.123j)
    lists = Gate("lists", [], [[1 + 0j, 0j], [0j, phase]])
    strided = Gate("strided", [], np.diag([1, phase, 0, 0]).astype(complex)[:2, :2])
    big_endian = Gate("be", [], np.diag([1, phase]).astype(">c16"))
    assert lists == strided == big_endian
    assert np.array_equal(lists.matrix, np.diag([1, phase]))


def test_one_by_one_matrix_is_a_zero_qubit_gate():
    g = Gate("phase", [], [[np.exp(0.77j)]])
    assert g.nqargs == 0 and g.matrix.shape == (1, 1)


def test_user_gate_with_parameters():
    g = Gate("u", ["pi/2", "2*pi"], np.diag([1, np.exp(0.41j)]))
    assert str(g) == "u(pi/2, 2*pi)"
    assert Gate.from_name("u(pi/2, 2*pi)") == g
    assert g.params_f == [math.pi / 2, 2 * math.pi]
    bad = Gate("v", ["1/0"], np.diag([1, np.exp(0.42j)]))
    with pytest.raises(ValueError, match="^DivisionByZero$"):
        bad.params_f


@pytest.mark.parametrize(
    "name, params, text, theta",
    [
        ("h", [], "h", 0.431),
        ("rz", ["pi/3"], "rz(pi/3)", 0.432),
        ("rz(pi/3)", [], "rz(pi/3)", 0.433),
        ("user_gate", [], "user_gate", 0.434),
        ("n\0ul", [], "n\\x00ul", 0.435),  # shown with escapes, not cut at the NUL
    ],
)
def test_a_display_name_in_use_is_refused_for_another_matrix(name, params, text, theta):
    # Files and dictionary forms store gates by display name: a second
    # matrix under a name in use would read back as the first gate.
    if name in ("user_gate", "n\0ul"):
        first = Gate(name, [], np.diag([1, np.exp(-theta * 1j)]))
        assert Gate(name, [], first.matrix) == first  # the same matrix is the same gate
    with pytest.raises(ValueError, match=f"^A gate named '{re.escape(text)}' already exists with a different matrix$"):
        Gate(name, params, np.diag([1, np.exp(theta * 1j)]))
    assert np.array_equal(Gate.from_name("h").matrix, BUILTINS[1][1])


def test_a_dagger_name_in_use_is_refused_for_the_adjoint():
    g = Gate("taken_dagger", [], np.diag([1, np.exp(0.45j)]))
    Gate("taken_dagger\u2020", [], np.diag([1, np.exp(0.46j)]))
    with pytest.raises(ValueError, match="^A gate named 'taken_dagger\u2020' already exists"):
        g.adjoint()


def _family(family, theta):
    c, s = math.cos(theta / 2), math.sin(theta / 2)
    return {"rx": np.array([[c, -1j * s], [-1j * s, c]]), "ry": np.array([[c, -s], [s, c]], dtype=complex),
            "rz": _diag(1, _phase(theta)), "p": _diag(1, _phase(theta))}[family]


@pytest.mark.parametrize(
    "family, text, theta, adjoint",
    [
        ("rx", "pi/37", math.pi / 37, "rx(-pi/37)"),
        ("ry", "-pi/37", -math.pi / 37, "ry(pi/37)"),
        ("p", "0.37", 0.37, "p(-0.37)"),
        ("rz", "pi/37+0.1", math.pi / 37 + 0.1, "rz(-(pi/37+0.1))"),  # "-pi/37+0.1" is another angle
        # A matrix that is not its text's keeps the dagger: its text would read back as another gate.
        ("rx", "0.43", None, "rx\u2020(0.43)"),
    ],
)
def test_adjoints_of_family_gates_are_named_in_the_family_form(family, text, theta, adjoint):
    g = Gate(family, [text], _family(family, theta) if theta is not None else _diag(1, _phase(0.43)))
    a = g.adjoint()
    assert str(a) == adjoint and a.adjoint() == g
    assert np.allclose(a.matrix, g.matrix.conj().T)
    if theta is not None:
        assert Gate.from_name(adjoint) == a


def test_a_family_adjoint_takes_the_gate_that_has_its_name():
    # Made first, the negated gate is the adjoint; its name taken by another matrix, the dagger form.
    first = Gate("rx", ["-0.47"], _family("rx", -0.47))
    assert Gate("rx", ["0.47"], _family("rx", 0.47)).adjoint() == first
    Gate("ry", ["-0.48"], _diag(1, _phase(0.48)))
    assert str(Gate("ry", ["0.48"], _family("ry", 0.48)).adjoint()) == "ry\u2020(0.48)"


@pytest.mark.parametrize(
    "matrix, message",
    [
        (np.array([[np.nan, 0], [0, 1]], dtype=complex), r"entry \(0, 0\) is not a finite number"),
        (np.array([[1, 0], [0, complex(0, np.inf)]]), r"entry \(1, 1\) is not a finite number"),
        (np.diag([1, 2]).astype(complex), "not unitary"),
        (np.zeros((2, 2), dtype=complex), "not unitary"),
        (np.array([[1, 1], [0, 1]], dtype=complex), "not unitary"),  # unit columns, not orthogonal
        (np.diag([1, 1 + 2e-8]).astype(complex), "not unitary"),  # just beyond the tolerance
    ],
)
def test_matrices_that_are_not_unitary_are_refused(matrix, message):
    with pytest.raises(ValueError, match="^Gate matrix " + ".*" + message):
        Gate("not_unitary", [], matrix)
    assert Gate.from_name("not_unitary") is None


def test_near_unitary_matrix_within_the_tolerance_is_kept_as_given():
    m = np.diag([1, np.exp(0.47j) * (1 + 4e-9)])
    assert np.array_equal(Gate("near_unitary", [], m).matrix, m)


def test_hash_is_stable_narrowing():
    assert as_python_hash(2**64 - 1) == -2
    for name, _, _ in BUILTINS:
        assert hash(Gate.from_name(name)) != -1


def test_gate_table_under_many_threads():
    before, after = _testing.gate_table_stress(8, 200)
    # 200 gates plus 100 adjoints, each added exactly once however many
    # threads raced to add it.
    assert after - before == 300


def test_a_matrix_too_large_for_any_gate_is_refused_before_its_check():
    # Checking a 4096 x 4096 matrix for unitarity would take a minute.
    with pytest.raises(ValueError, match="at most 8x8, got 4096x4096"):
        Gate("big", [], np.eye(4096, dtype=complex))


def test_a_full_gate_table_refuses_new_gates_and_stays_usable():
    out = run_fresh(
        """
        import numpy as np
        from borvane import Gate
        n = 0
        try:
            while True:
                Gate("g", [str(n)], np.diag([1, np.exp(1j * (0.5 + n * 1e-4))]))
                n += 1
        except ValueError as e:
            print(e)
        print(Gate.from_name("g(7)") is not None, Gate.from_name("h").adjoint() == Gate.from_name("h"))
        """
    )
    full, usable = out.splitlines()
    assert full == "The gate table is full: at most 65536 gates can be defined in one process"
    assert usable == "True True"


def test_stored_angle_gates_are_made_from_their_text(tmp_path):
    """Files name gates by text.  A text of an angle family defines its gate, so
    a fresh process reads it without preparation and in any order; other
    unknown names, and angle texts that do not read whole ("007" would read
    as 0), still fail."""
    from search_support import encode

    good = tmp_path / "good.postcard"
    good.write_bytes(encode([[([("rx(-pi/2)", (0,)), ("p(0.25)", (1,))], (0, 1)), ([("ry(pi/9)", (0,))], (0, 1))],
                             [([("rz\u2020(pi/11)", (0,))], (0, 1))]], 2))
    bad = {text: tmp_path / f"bad{k}.postcard" for k, text in enumerate(("rz(007)", "rz(pi/2 +)", "u1(pi/2)"))}
    for text, path in bad.items():
        path.write_bytes(encode([[([(text, (0,))], (0,))]], 1))
    out = run_fresh(
        f"""
        import numpy as np
        from borvane import ECCs, Gate, InternalFailure
        eccs = ECCs.from_postcard({str(good)!r})
        print(" ".join(str(i.gate) for e in eccs for c in e.circuits() for i in c))
        print(np.allclose(Gate.from_name("rx(-pi/2)").matrix, np.array([[1, 1j], [1j, 1]]) / np.sqrt(2)),
              np.allclose(Gate.from_name("rz\u2020(pi/11)").matrix, np.diag([1, np.exp(-1j * np.pi / 11)])))
        for path in {[str(p) for p in bad.values()]!r}:
            try:
                ECCs.from_postcard(path)
                print("read")
            except InternalFailure as e:
                print(str(e).splitlines()[0])
        """
    )
    gates, matrices, *refused = out.splitlines()
    assert gates == "rx(-pi/2) p(0.25) ry(pi/9) rz\u2020(pi/11)"
    assert matrices == "True True"
    assert refused == [f"Failed to deserialize Gate16 from {t}" for t in bad]
