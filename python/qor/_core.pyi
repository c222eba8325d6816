"""Robust open-loop planning over finite action catalogues, computed by the qor C++ library.

Array arguments take numpy arrays of any dtype, memory order or stride, or nested sequences; they
are copied and converted to float64 only when no value changes. Array results are fresh float64
numpy arrays.
"""

from collections.abc import Callable, Sequence
from os import PathLike
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.float64]

class _BoundType(type):
    """The metaclass of the module's classes."""
_Plan = tuple[int, ...]

class Set(metaclass=_BoundType):
    """An immutable set of R^n: H- or V-polyhedron, empty, whole space or one point."""

    @staticmethod
    def h_polyhedron(id: str, A: npt.ArrayLike, b: npt.ArrayLike, A_eq: npt.ArrayLike | None = None,
                     b_eq: npt.ArrayLike | None = None, labels: Sequence[str] | None = None) -> Set:
        """All x with A x <= b and A_eq x = b_eq; the dimension is the columns of A."""
    @staticmethod
    def v_polyhedron(id: str, V: npt.ArrayLike, R: npt.ArrayLike | None = None,
                     labels: Sequence[str] | None = None) -> Set:
        """conv(rows of V) + cone(rows of R); the dimension is the columns of V."""
    @staticmethod
    def empty(id: str, dimension: int, labels: Sequence[str] | None = None) -> Set:
        """The empty set of R^dimension."""
    @staticmethod
    def universal(id: str, dimension: int, labels: Sequence[str] | None = None) -> Set:
        """The whole space R^dimension."""
    @staticmethod
    def singleton(id: str, point: npt.ArrayLike, labels: Sequence[str] | None = None) -> Set:
        """One point; the dimension is its length."""
    @property
    def id(self) -> str:
        """The set's identifier."""
    @property
    def dimension(self) -> int:
        """The ambient dimension n."""
    @property
    def labels(self) -> tuple[str, ...]:
        """One label per coordinate, or none."""
    @property
    def kind(self) -> Literal["h_polyhedron", "v_polyhedron", "empty", "universal", "singleton"]:
        """h_polyhedron, v_polyhedron, empty, universal or singleton"""
    @property
    def representation_tag(self) -> str:
        """The stored representation's tag."""
    @property
    def boundedness(self) -> Literal["bounded", "unbounded", "unknown"]:
        """Whether the set is known bounded, known unbounded, or not known."""
    @property
    def is_known_empty(self) -> bool:
        """True when the set is known to hold no point."""
    @property
    def A(self) -> _Array | None:
        """An H-polyhedron's inequality rows (None for other kinds)."""
    @property
    def b(self) -> _Array | None:
        """An H-polyhedron's inequality bounds (None for other kinds)."""
    @property
    def A_eq(self) -> _Array | None:
        """An H-polyhedron's equation rows (None for other kinds)."""
    @property
    def b_eq(self) -> _Array | None:
        """An H-polyhedron's equation values (None for other kinds)."""
    @property
    def V(self) -> _Array | None:
        """A V-polyhedron's vertices, one per row (None for other kinds)."""
    @property
    def R(self) -> _Array | None:
        """A V-polyhedron's rays, one per row (None for other kinds)."""
    @property
    def point(self) -> _Array | None:
        """A singleton's point (None for other kinds)."""

class System(metaclass=_BoundType):
    """An immutable discrete-time affine system x+ = A x + B u + E w + c."""

    @staticmethod
    def create(dynamics: dict[str, Any] | Sequence[dict[str, Any]], state_times: npt.ArrayLike,
               dimensions: Sequence[int] | None = None, time_domain: str | None = None) -> System:
        """dynamics: one dict {A, B, E, c} for every stage, or a list with one per stage, with the names
        and meanings of problem files: E is the identity when absent, c (the offset) zero.
        dimensions (n, m, p) default to the shapes of the first stage; state_times holds T+1 times."""
    @property
    def dimensions(self) -> tuple[int, int, int]:
        """(n, m, p): the state, control and external input dimensions."""
    @property
    def horizon(self) -> int:
        """T, the number of stages."""
    @property
    def state_times(self) -> _Array:
        """The T + 1 state times."""
    def stage(self, k: int) -> dict[str, _Array]:
        """The coefficients of transition k as a dict of arrays."""
    def step(self, k: int, x: npt.ArrayLike, u: npt.ArrayLike, w: npt.ArrayLike) -> _Array:
        """A x + B u + E w + c with the coefficients of transition k."""

class Objective(metaclass=_BoundType):
    """An immutable terminal objective, validated at creation."""

    @staticmethod
    def affine(coefficients: npt.ArrayLike = ..., offset: float = 0.0, *, absolute_tolerance: float = 1e-08,
               relative_tolerance: float = 1e-08, assurance: str = "numerical", **kwargs: Any) -> Objective:
        """coefficients'x + offset"""
    @staticmethod
    def quadratic(Q: npt.ArrayLike, q: npt.ArrayLike | None = None, offset: float = 0.0, *,
                  absolute_tolerance: float = 1e-08, relative_tolerance: float = 1e-08,
                  assurance: str = "numerical") -> Objective:
        """0.5*x'Q*x + q'x + offset; q defaults to zeros"""
    @staticmethod
    def residual_norm(C: npt.ArrayLike, target: npt.ArrayLike = ..., *, absolute_tolerance: float = 1e-08,
                      relative_tolerance: float = 1e-08, assurance: str = "numerical", **kwargs: Any) -> Objective:
        """||C x - target||_2"""
    @property
    def kind(self) -> Literal["affine", "quadratic", "residual_norm"]:
        """affine, quadratic or residual_norm"""
    @property
    def dimension(self) -> int:
        """The dimension of the points it evaluates."""
    @property
    def terms(self) -> dict[str, Any]:
        """The stored coefficients as a dict of arrays and numbers."""
    @property
    def policy(self) -> dict[str, Any]:
        """assurance, absolute_tolerance and relative_tolerance."""
    @property
    def psd_certificate(self) -> dict[str, Any] | None:
        """For a quadratic objective: asymmetry, min_eigenvalue, spectral_scale and method."""
    def evaluate(self, x: npt.ArrayLike) -> float:
        """The objective's value at x."""

class MinimaxProblem(metaclass=_BoundType):
    """The request of the finite minimax search; checked when it is solved."""

    def __init__(self, *, problem_id: str, request_id: str, system: System, initial: Set, actions: npt.ArrayLike,
                 disturbances: Sequence[Set], safe: Sequence[Set], objective: Objective,
                 action_dimension: int | None = None) -> None:
        """disturbances: one set per stage; safe: one set per state time; actions: one row per action."""
    @property
    def problem_id(self) -> str:
        """The problem's identifier."""
    @property
    def request_id(self) -> str:
        """The request's identifier."""
    @property
    def system(self) -> System:
        """The dynamics."""
    @property
    def initial(self) -> Set:
        """The initial set (a V-polyhedron or a point)."""
    @property
    def objective(self) -> Objective:
        """The terminal objective."""
    @property
    def action_dimension(self) -> int:
        """The width of an action row."""
    @property
    def actions(self) -> _Array:
        """The catalogue, one action per row."""
    @property
    def disturbances(self) -> tuple[Set, ...]:
        """One disturbance set per stage."""
    @property
    def safe(self) -> tuple[Set, ...]:
        """One safe set per state time."""

class EvaluatedPlan(metaclass=_BoundType):
    """A plan that stays safe: its worst terminal value."""

    @property
    def action_indices(self) -> _Plan:
        """The catalogue index of the action at every stage."""
    @property
    def value(self) -> float:
        """The worst terminal value."""
    @property
    def maximizer(self) -> _Array:
        """The first terminal vertex attaining the value."""
    @property
    def evaluated_vertices(self) -> int:
        """How many terminal vertices were evaluated."""
    @property
    def rejected(self) -> Literal[False]:
        """False: the plan stays safe."""
    @property
    def terminal_set(self) -> Set:
        """The reachable terminal set."""

class CompactEvaluatedPlan(metaclass=_BoundType):
    """An evaluated plan without its terminal set."""

    @property
    def action_indices(self) -> _Plan:
        """The catalogue index of the action at every stage."""
    @property
    def value(self) -> float:
        """The worst terminal value."""
    @property
    def maximizer(self) -> _Array:
        """The first terminal vertex attaining the value."""
    @property
    def evaluated_vertices(self) -> int:
        """How many terminal vertices were evaluated."""
    @property
    def rejected(self) -> Literal[False]:
        """False: the plan stays safe."""

class RejectedPlan(metaclass=_BoundType):
    """A plan with a reachable state outside its safe set."""

    @property
    def action_indices(self) -> _Plan:
        """The catalogue index of the action at every stage."""
    @property
    def stage(self) -> int:
        """0: an initial point; k + 1: a successor of stage k"""
    @property
    def violating_successor(self) -> _Array:
        """The first reachable state found outside its safe set."""
    @property
    def rejected(self) -> Literal[True]:
        """True: the plan leaves a safe set."""

class NumericalOptimal(metaclass=_BoundType):
    """The least worst value, the plans attaining it (within the tolerance) and every plan's record."""

    @property
    def status(self) -> Literal["optimal"]:
        """optimal"""
    @property
    def problem_id(self) -> str:
        """The problem's identifier."""
    @property
    def request_id(self) -> str:
        """The request's identifier."""
    @property
    def value(self) -> float:
        """The least worst terminal value."""
    @property
    def plans(self) -> list[EvaluatedPlan | RejectedPlan]:
        """One record per plan, in plan-number order (empty without kept records)."""
    @property
    def minimizing_plan_indices(self) -> tuple[int, ...]:
        """The plan numbers within the near-optimal tolerance of the value."""
    @property
    def minimizers(self) -> list[EvaluatedPlan]:
        """The records of the minimising plans."""
    @property
    def assurance(self) -> Literal["numerical"]:
        """numerical"""
    @property
    def compact(self) -> Literal[False]:
        """False: records with terminal sets."""

class CompactOptimal(metaclass=_BoundType):
    """NumericalOptimal with records that hold no terminal sets."""

    @property
    def status(self) -> Literal["optimal"]:
        """optimal"""
    @property
    def problem_id(self) -> str:
        """The problem's identifier."""
    @property
    def request_id(self) -> str:
        """The request's identifier."""
    @property
    def value(self) -> float:
        """The least worst terminal value."""
    @property
    def plans(self) -> list[CompactEvaluatedPlan | RejectedPlan]:
        """One record per plan, in plan-number order (empty without kept records)."""
    @property
    def minimizing_plan_indices(self) -> tuple[int, ...]:
        """The plan numbers within the near-optimal tolerance of the value."""
    @property
    def minimizers(self) -> list[CompactEvaluatedPlan]:
        """The records of the minimising plans."""
    @property
    def assurance(self) -> Literal["numerical"]:
        """numerical"""
    @property
    def compact(self) -> Literal[True]:
        """True: records without terminal sets."""

class Infeasible(metaclass=_BoundType):
    """Every plan leaves its safe sets."""

    @property
    def status(self) -> Literal["infeasible"]:
        """infeasible"""
    @property
    def problem_id(self) -> str:
        """The problem's identifier."""
    @property
    def request_id(self) -> str:
        """The request's identifier."""
    @property
    def rejected_plans(self) -> list[RejectedPlan]:
        """Every plan's rejection, in plan-number order."""
    @property
    def assurance(self) -> Literal["numerical"]:
        """numerical"""

class EmptyCatalogue(metaclass=_BoundType):
    """No actions, so no plan over a horizon of one or more stages."""

    @property
    def status(self) -> Literal["empty_catalogue"]:
        """empty_catalogue"""

class NoScenarios(metaclass=_BoundType):
    """The initial set or a disturbance set has no points."""

    @property
    def status(self) -> Literal["no_scenarios"]:
        """no_scenarios"""

class PropagatedPlan(metaclass=_BoundType):
    """Every state of the plan is safe; the reachable sets per state time."""

    @property
    def status(self) -> Literal["propagated"]:
        """propagated"""
    @property
    def reachable(self) -> tuple[Set, ...]:
        """The reachable set of every state time."""
    @property
    def assurance(self) -> Literal["numerical"]:
        """numerical"""

class SafetyViolation(metaclass=_BoundType):
    """A reachable state outside the safe set of its state time."""

    @property
    def status(self) -> Literal["violation"]:
        """violation"""
    @property
    def stage(self) -> int:
        """0: an initial point; k + 1: a successor of stage k"""
    @property
    def violating_successor(self) -> _Array:
        """The first reachable state found outside its safe set."""

class NoScenarioPoints(metaclass=_BoundType):
    """An initial or disturbance set without points."""

    @property
    def status(self) -> Literal["no_scenario_points"]:
        """no_scenario_points"""
    @property
    def stage(self) -> int:
        """0: the initial set; k + 1: the disturbance set of stage k"""

class WorstCaseValue(metaclass=_BoundType):
    """The largest objective value over the vertices of a set."""

    @property
    def status(self) -> Literal["evaluated"]:
        """evaluated"""
    @property
    def value(self) -> float:
        """The largest value."""
    @property
    def maximizer(self) -> _Array:
        """The first vertex attaining the value."""
    @property
    def evaluated_vertices(self) -> int:
        """How many vertices were evaluated."""
    @property
    def assurance(self) -> Literal["numerical"]:
        """numerical"""

class EmptyVertexSet(metaclass=_BoundType):
    """The set has no vertices, so there is no worst value."""

    @property
    def status(self) -> Literal["empty"]:
        """empty"""

class ProblemFile(metaclass=_BoundType):
    """A problem file: the problem, its search limits and its search settings."""

    @property
    def problem(self) -> MinimaxProblem:
        """The problem it describes."""
    @property
    def limits(self) -> dict[str, Any]:
        """max_plans, max_points_per_stage, near_optimal_tolerance"""
    @property
    def search(self) -> dict[str, Any]:
        """threads, compact, absolute_tolerance, relative_tolerance"""
    @property
    def method(self) -> Literal["exhaustive", "pruned"]:
        """The search the file asks for: exhaustive or pruned."""

class CertificateCheck(metaclass=_BoundType):
    """What replaying a certificate against a problem found."""

    @property
    def confirmed(self) -> bool:
        """True when every check passed."""
    @property
    def failure(self) -> str:
        """The first bad entry as "file:line: message at /pointer"; empty when confirmed."""
    @property
    def line(self) -> int:
        """The 1-based line of the first bad entry (0: the whole file)."""
    @property
    def pointer(self) -> str:
        """The member inside that line, or ""."""
    @property
    def message(self) -> str:
        """What is wrong there."""
    @property
    def confirmation(self) -> str:
        """"confirmed: value V, N minimising plans, M plans (...)" when confirmed, as qor-check prints."""
    def __bool__(self) -> bool:
        """confirmed"""

subtree_kinds: tuple[str, str, str]
"""The name of each subtree decision code: subtree_kinds[kind] ("candidate", "rejected", "pruned")."""

class Threshold(metaclass=_BoundType):
    """U*, the bound every pruning bound is compared with."""

    @property
    def value(self) -> float:
        """The bound (inf when no plan was certified)."""
    @property
    def source(self) -> Literal["none", "enclosure", "evaluated"]:
        """none, enclosure (a plan certified safe) or evaluated (a candidate's worst value)"""
    @property
    def plan(self) -> int:
        """The plan the bound comes from."""

class CheckReport(metaclass=_BoundType):
    """The replay's verdict on a certified search's result."""

    @property
    def confirmed(self) -> bool:
        """True when every check passed."""
    @property
    def failure(self) -> str:
        """The first false statement; empty when confirmed."""
    def __bool__(self) -> bool:
        """confirmed"""

class CertifiedCandidate(metaclass=_BoundType):
    """A plan that was evaluated exactly."""

    @property
    def plan(self) -> int:
        """Its number."""
    @property
    def record(self) -> CompactEvaluatedPlan | RejectedPlan:
        """Exactly the exhaustive search's compact record of the plan."""
    @property
    def full(self) -> EvaluatedPlan | RejectedPlan | None:
        """The full record (with its terminal set) when the search kept terminal sets, else None."""

class CertifiedReport(metaclass=_BoundType):
    """How the certified search decided the plans, in plans and in subtrees."""

    @property
    def candidate_plans(self) -> int:
        """Plans evaluated exactly."""
    @property
    def rejected_plans(self) -> int:
        """Plans rejected by evidence without evaluation."""
    @property
    def pruned_plans(self) -> int:
        """Plans pruned by a bound."""
    @property
    def rejected_subtrees(self) -> int:
        """Rejected decisions."""
    @property
    def pruned_subtrees(self) -> int:
        """Pruned decisions."""
    @property
    def rejected_by_depth(self) -> npt.NDArray[np.uint64]:
        """T + 1 counts: the plans rejected at each deciding depth (actions taken)."""
    @property
    def pruned_by_depth(self) -> npt.NDArray[np.uint64]:
        """T + 1 counts: the plans pruned at each deciding depth (actions taken)."""
    @property
    def nodes(self) -> int:
        """Prefixes whose bounds were formed."""
    @property
    def candidates(self) -> tuple[CertifiedCandidate, ...]:
        """Every candidate, in plan order."""
    @property
    def threshold(self) -> Threshold:
        """The final U*."""

class CertifiedOptimal(metaclass=_BoundType):
    """The certified search's answer: the exhaustive search's value and minimising plans."""

    @property
    def status(self) -> Literal["optimal"]:
        """optimal"""
    @property
    def problem_id(self) -> str:
        """The problem's identifier."""
    @property
    def request_id(self) -> str:
        """The request's identifier."""
    @property
    def value(self) -> float:
        """The least worst terminal value."""
    @property
    def minimizing_plan_indices(self) -> tuple[int, ...]:
        """The plan numbers within the near-optimal tolerance of the value, ascending."""
    @property
    def report(self) -> CertifiedReport:
        """How the plans were decided: a qor.CertifiedReport."""
    @property
    def assurance(self) -> Literal["numerical"]:
        """numerical"""
    @property
    def decisions(self) -> npt.NDArray[Any] | None:
        """The decision stream, one row per decided subtree in plan order (a read-only numpy structured
        array with the fields of a subtree decision: kind, a code of qor.subtree_kinds, first_plan, count,
        depth, scenario, stage, bound, threshold, partners and partner_count), or None unless the search
        was asked for it with decisions=True."""
    @property
    def limits(self) -> dict[str, Any] | None:
        """The limits and tolerances of the search, which check_pruned replays under (None for
        a result read from an outcome file)."""

class CertifiedInfeasible(metaclass=_BoundType):
    """Every plan is rejected, by evidence or by its exact evaluation."""

    @property
    def status(self) -> Literal["infeasible"]:
        """infeasible"""
    @property
    def problem_id(self) -> str:
        """The problem's identifier."""
    @property
    def request_id(self) -> str:
        """The request's identifier."""
    @property
    def report(self) -> CertifiedReport:
        """How the plans were decided: a qor.CertifiedReport."""
    @property
    def assurance(self) -> Literal["numerical"]:
        """numerical"""
    @property
    def decisions(self) -> npt.NDArray[Any] | None:
        """The decision stream, as CertifiedOptimal.decisions, or None unless it was kept."""
    @property
    def limits(self) -> dict[str, Any] | None:
        """The limits and tolerances of the search, which check_pruned replays under (None for
        a result read from an outcome file)."""

_Minimax = NumericalOptimal | CompactOptimal | Infeasible | EmptyCatalogue | NoScenarios

def box(id: str, lower: npt.ArrayLike, upper: npt.ArrayLike, *, labels: Sequence[str] | None = None) -> Set:
    """lower <= x <= upper as an H-polyhedron (x_i <= upper_i for every i, then -x_i <= -lower_i): the form of a safe set."""
def box_corners(id: str, lower: npt.ArrayLike, upper: npt.ArrayLike, *, max_corners: int = 1048576,
                labels: Sequence[str] | None = None) -> Set:
    """The box as a V-polyhedron of its 2^n corners, coordinate 0 alternating fastest: the form of an initial or disturbance set."""
def interval(id: str, lower: float, upper: float, *, labels: Sequence[str] | None = None) -> Set:
    """lower <= x <= upper in one dimension as an H-polyhedron."""
def interval_corners(id: str, lower: float, upper: float, *, labels: Sequence[str] | None = None) -> Set:
    """The interval as a V-polyhedron of its two ends."""
def point(id: str, coordinates: npt.ArrayLike, *, labels: Sequence[str] | None = None) -> Set:
    """One point as a singleton set."""
def time_invariant_system(A: npt.ArrayLike, B: npt.ArrayLike, stages: int, *, E: npt.ArrayLike | None = None,
                          c: npt.ArrayLike | None = None) -> System:
    """x+ = A x + B u + E w + c over `stages` stages at state times 0..stages; E defaults to the identity, c to zero."""
def quadratic_objective(Q: npt.ArrayLike, q: npt.ArrayLike | None = None, offset: float = 0.0, *,
                        absolute_tolerance: float | None = None, relative_tolerance: float | None = None) -> Objective:
    """0.5*x'Q*x + q'x + offset, q zero unless given; Q is checked symmetric and positive semidefinite within 1e-8 absolute and relative tolerance unless given others."""
def residual_norm_objective(C: npt.ArrayLike, target: npt.ArrayLike | None = None, *,
                            absolute_tolerance: float | None = None, relative_tolerance: float | None = None,
                            **kwargs: Any) -> Objective:
    """||C x - target||_2, target zero unless given."""
def minimax_problem(system: System, initial: Set, actions: npt.ArrayLike, disturbance: Set, safe: Set,
                    objective: Objective, *, problem_id: str = "problem", request_id: str = "request") -> MinimaxProblem:
    """A minimax problem with `disturbance` at every stage and `safe` at every state time; each row of `actions` is one control offered at every stage."""
def propagate_fixed_plan(problem_or_system: MinimaxProblem | System, plan: Sequence[int] | None = None, *,
                         initial: Set | None = None, controls: npt.ArrayLike | None = None,
                         disturbances: Sequence[Set] | None = None, safe: Sequence[Set] | None = None,
                         request_id: str | None = None, max_points_per_stage: int = 1000000,
                         deadline: float | None = None, absolute_tolerance: float = 1e-08,
                         relative_tolerance: float = 1e-08) -> PropagatedPlan | SafetyViolation | NoScenarioPoints:
    """Propagate one plan: propagate_fixed_plan(problem, plan) with action indices per stage, or
    propagate_fixed_plan(system, initial=..., controls=..., disturbances=..., safe=..., request_id=...)."""
def evaluate_worst_case(set: Set, objective: Objective, *, max_vertices: int = 1000000, deadline: float | None = None,
                        absolute_tolerance: float = 1e-08,
                        relative_tolerance: float = 1e-08) -> WorstCaseValue | EmptyVertexSet:
    """The largest objective value over the vertices of a bounded set."""
def solve_finite_minimax(problem: MinimaxProblem, *, max_plans: int = 1000000, max_points_per_stage: int = 1000000,
                         near_optimal_tolerance: float = 0.0, deadline: float | None = None,
                         absolute_tolerance: float = 1e-08, relative_tolerance: float = 1e-08) -> _Minimax:
    """The finite minimax search, single-threaded; Ctrl-C stops it."""
def search_finite_minimax(problem: MinimaxProblem, *, max_plans: int = 1000000, max_points_per_stage: int = 1000000,
                          near_optimal_tolerance: float = 0.0, threads: int = 1, compact: bool = False,
                          keep_records: bool = True, progress: Callable[[int, int], object] | None = None,
                          progress_interval: float = 0.1, sink: Callable[[int, Any], object] | None = None,
                          deadline: float | None = None, absolute_tolerance: float = 1e-08,
                          relative_tolerance: float = 1e-08) -> _Minimax:
    """The finite minimax search with options; its outcome is that of solve_finite_minimax for every
    thread count. threads: 1 the calling thread only, 0 every hardware thread. compact: records
    without terminal sets (CompactOptimal, CompactEvaluatedPlan). keep_records=False keeps none
    (the value and minimisers stay). progress(plans_done, plans_total) is called about every
    progress_interval seconds and once at the end; returning False stops the search (qor.Stopped),
    raising ends it with that exception. sink(plan, record) receives every record in plan order.
    Ctrl-C is seen at the same rate as progress and raises KeyboardInterrupt."""
def summary(problem: MinimaxProblem, outcome: _Minimax | CertifiedOptimal | CertifiedInfeasible) -> str:
    """A few lines for people: the status, the value, the minimising plans with their action rows and the rejected plans counted by state time; for a certified result also how its plans were decided."""
def read_problem(text: str, source: str = "<text>") -> ProblemFile:
    """A problem file's JSON text; qor.ReadError says where it is wrong."""
def read_problem_file(path: str | PathLike[str]) -> ProblemFile:
    """A problem file; qor.ReadError names the file, line, column and JSON Pointer of the fault."""
def write_problem(problem: MinimaxProblem | ProblemFile, *, max_plans: int | None = None,
                  max_points_per_stage: int | None = None, near_optimal_tolerance: float | None = None,
                  threads: int | None = None, compact: bool | None = None, absolute_tolerance: float | None = None,
                  relative_tolerance: float | None = None, path: str | PathLike[str] | None = None) -> str:
    """The problem file text of a qor.MinimaxProblem (with these limits and settings) or of a qor.ProblemFile (its own, unless given); written to path too when one is given."""
def write_outcome(problem: MinimaxProblem | ProblemFile, outcome: _Minimax | CertifiedOptimal | CertifiedInfeasible, *,
                  path: str | PathLike[str] | None = None) -> str:
    """The outcome file text of a minimax or pruned result; written to path too when one is given."""
def read_outcome(text: str, source: str = "<text>") -> _Minimax | CertifiedOptimal | CertifiedInfeasible:
    """The result object of an outcome document's text (exhaustive or pruned, full or compact records), bit for
    bit as written; a pruned one holds no decisions (they are in its certificate). qor.ReadError says where
    the text is wrong."""
def read_outcome_file(path: str | PathLike[str]) -> _Minimax | CertifiedOptimal | CertifiedInfeasible:
    """read_outcome of a file."""
def write_certificate(problem: MinimaxProblem | ProblemFile, result: CertifiedOptimal | CertifiedInfeasible, *,
                      path: str | PathLike[str] | None = None) -> str | None:
    """The qor.certificate/1 text of a certified search's result that kept its decision stream
    (decisions=True), bound to the problem (a qor.MinimaxProblem or qor.ProblemFile) with the limits and
    tolerances the result was computed under: byte for byte the certificate the search would have
    written with certificate=PATH, and qor-solve --method pruned --certificate. With path, it is written
    there line by line (through a temporary renamed at the end) and None is returned."""
def check_certificate(problem: MinimaxProblem | ProblemFile, path: str | PathLike[str], *,
                      max_plans: int | None = None, max_points_per_stage: int | None = None,
                      near_optimal_tolerance: float | None = None, absolute_tolerance: float | None = None,
                      relative_tolerance: float | None = None) -> CertificateCheck:
    """Replay the certificate file at path against the problem, as qor-check does: a certificate for another
    problem or other limits is refused before any replay. The limits and tolerances are those given, else a
    qor.ProblemFile's own, else (for a qor.MinimaxProblem) the defaults of search_pruned_minimax.
    Returns a CertificateCheck (true when confirmed). The GIL is released; Ctrl-C stops it."""
def simulate(problem: str | PathLike[str] | ProblemFile | MinimaxProblem, steps: int, *,
             disturbance: str | npt.ArrayLike = "random:0", method: Literal["pruned", "exhaustive"] = "pruned",
             threads: int | None = None, initial_state: npt.ArrayLike | None = None, allow_outside: bool = False,
             max_plans: int | None = None, max_points_per_stage: int | None = None,
             near_optimal_tolerance: float | None = None, path: str | PathLike[str] | None = None) -> dict[str, Any]:
    """The planner in closed loop for `steps` steps: at each step the measured state is the initial point, the problem is solved and the first action of the least minimising plan is applied; the plant then steps with that step's disturbance ("random:SEED", "worst", "file:W.json" or the disturbances themselves, one row per step; allow_outside=True accepts given ones outside the disturbance set). Returns the qor.trajectory/1 document as a dict, also written to path when given; bad input raises qor.Error before the first solve, Ctrl-C ends the loop after the current step (the trajectory so far is written to path) and raises KeyboardInterrupt."""
def search_pruned_minimax(problem: MinimaxProblem, *, max_plans: int = 1000000, max_points_per_stage: int = 1000000,
                          near_optimal_tolerance: float = 0.0, terminal_sets: bool = False, decisions: bool = False,
                          certificate: str | PathLike[str] | None = None, progress: Callable[[int, int], object] | None = None, progress_interval: float = 0.1,
                          deadline: float | None = None, absolute_tolerance: float = 1e-08,
                          relative_tolerance: float = 1e-08) -> CertifiedOptimal | CertifiedInfeasible | EmptyCatalogue | NoScenarios:
    """The certified search: the value and minimising plans of search_finite_minimax without evaluating
    every plan. The plan tree is walked depth first and whole subtrees are decided at once: rejected
    by a scenario leaving a safe set, or pruned by a bound valid for every completion; the plans left
    are evaluated exactly. Its memory does not grow with the number of plans. terminal_sets keeps
    every candidate's full record too; decisions keeps the decision stream (one row per decided
    subtree, which check_pruned replays); certificate=PATH writes the certificate there as the search
    runs, byte for byte what qor-solve --method pruned --certificate writes (through a temporary
    renamed at the end, removed when the search stops or fails). progress(plans_done, plans_total) is called about every
    progress_interval seconds; returning False stops the search (qor.Stopped), raising ends it with
    that exception. The GIL is released; Ctrl-C stops it."""
def check_pruned(problem: MinimaxProblem, result: CertifiedOptimal | CertifiedInfeasible, *,
                 decisions: npt.NDArray[Any] | None = None) -> CheckReport:
    """Replay a certified search's decision stream against its result under the limits and tolerances
    it was computed with: every rejection, bound and candidate is recomputed, the decisions must cover
    every plan once, in order, and the value, minimisers and counts must follow from them. The stream
    is the result's own (kept with decisions=True) or the array given as decisions. Returns a
    CheckReport (true when confirmed). The GIL is released; Ctrl-C stops it."""
