"""scripts/report on record files written by the driver (data/) and on damaged copies of them.

measure7_a and measure7_b are two `--measure 7` runs of one build; smoke is a `--smoke` run.
"""

import json
import statistics
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPORT = HERE.parent / "report"
DATA = HERE / "data"
SVG = "{http://www.w3.org/2000/svg}"


def report(*args):
    return subprocess.run([str(REPORT), *map(str, args)], capture_output=True, text=True,
                          encoding="utf-8")


def records(name):
    return [json.loads(line) for line in (DATA / name).read_text(encoding="utf-8").splitlines()]


def dump(record):
    return json.dumps(record, separators=(",", ":"), ensure_ascii=False)


def write_records(path, recs):
    path.write_text("".join(dump(r) + "\n" for r in recs), encoding="utf-8")
    return path


def fixtures_of(recs):
    return [r["fixture"] for r in recs if r["round"] == 0]


def per_call(recs, fixture):
    return [r["elapsed_ns"] / r["batch"] for r in recs
            if r["fixture"] == fixture and not r["warmup"]]


def markdown_table(text, first_header):
    """Rows of the Markdown table whose header starts with first_header, by fixture."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(f"| {first_header} |"))
    head = [c.strip() for c in lines[start].strip("|").split("|")]
    rows = {}
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        rows[cells[0]] = dict(zip(head, cells))
    return rows


def summary(path, tmp_path, *extra):
    md = tmp_path / "summary.md"
    result = report(path, "--markdown", md, *extra)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    return result.stdout, md.read_text(encoding="utf-8")


def ns(value):
    return f"{value:,.0f}"


def relative_range(values):
    return (max(values) - min(values)) / statistics.median(values)


def scaled(recs, fixture, factors):
    """A copy of recs whose measured rounds of fixture take factors[round - 1] times as long."""
    out = []
    for r in recs:
        r = dict(r)
        if r["fixture"] == fixture and not r["warmup"]:
            r["elapsed_ns"] = max(1, round(r["elapsed_ns"] * factors[r["round"] - 1]))
        out.append(r)
    return out


# --- the summary -------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["measure7_a.jsonl", "measure7_b.jsonl"])
def test_summary_of_a_driver_run(name, tmp_path):
    recs = records(name)
    text, md = summary(DATA / name, tmp_path)
    for member in ("source_commit", "harness_commit", "fixture_sha256"):
        assert text.count(recs[0][member]) == 1
        assert md.count(recs[0][member]) == 1
    assert "64 records, 7 measured rounds" in text
    rows = markdown_table(md, "fixture")
    assert list(rows) == fixtures_of(recs)
    for fixture, row in rows.items():
        values = per_call(recs, fixture)
        assert len(values) == 7
        assert (row["min"], row["median"], row["max"]) == \
            (ns(min(values)), ns(statistics.median(values)), ns(max(values)))
        assert row["batch"] == str(recs[fixtures_of(recs).index(fixture)]["batch"])
        assert any(line.split()[:1] == [fixture] and row["median"] in line
                   for line in text.splitlines())


def test_warmup_round_is_left_out(tmp_path):
    recs = records("measure7_a.jsonl")
    slow_warmup = [dict(r, elapsed_ns=r["elapsed_ns"] * 1000) if r["warmup"] else r
                   for r in recs]
    _, md = summary(DATA / "measure7_a.jsonl", tmp_path)
    _, md_slow = summary(write_records(tmp_path / "slow.jsonl", slow_warmup), tmp_path)
    assert markdown_table(md_slow, "fixture") == markdown_table(md, "fixture")


# Per-call values of the seven measured rounds of l19, and the cells expected for them.
SPREAD_CASES = [
    ("one to seven", [1000, 2000, 3000, 4000, 5000, 6000, 7000],
     {"min": "1,000", "median": "4,000", "max": "7,000", "IQR": "3,000", "CV": "54.0%",
      "spread": "unreliable"}),
    ("constant", [5000] * 7,
     {"median": "5,000", "IQR": "0.0", "CV": "0.0%", "spread": ""}),
    ("within 3%", [1000, 1030, 970, 1010, 990, 1020, 980],
     {"median": "1,000", "spread": ""}),
    ("two levels", [1000, 2000, 1000, 2000, 1000, 2000, 2000],
     {"median": "2,000", "spread": "unreliable"}),
    ("one slow round of seven", [1000, 1000, 1000, 3000, 1000, 1000, 1000],
     {"median": "1,000", "max": "3,000", "spread": "unreliable"}),
]


@pytest.mark.parametrize("values, expected", [c[1:] for c in SPREAD_CASES],
                         ids=[c[0] for c in SPREAD_CASES])
def test_statistics_and_spread_flag(values, expected, tmp_path):
    recs = [dict(r, elapsed_ns=values[r["round"] - 1] * r["batch"])
            if r["fixture"] == "l19" and not r["warmup"] else r
            for r in records("measure7_a.jsonl")]
    _, md = summary(write_records(tmp_path / "set.jsonl", recs), tmp_path)
    row = markdown_table(md, "fixture")["l19"]
    assert {key: row[key] for key in expected} == expected


def test_one_slow_round_does_not_flag_a_longer_run(tmp_path):
    # Fifteen rounds: the median's interval no longer reaches the extremes.
    base = records("measure7_a.jsonl")
    recs = [r for r in base if r["round"] == 0]
    for round_ in range(1, 16):
        source = [r for r in base if r["round"] == (round_ - 1) % 7 + 1]
        recs += [dict(r, round=round_) for r in source]
    recs = [dict(r, elapsed_ns=(9000 if r["round"] == 4 else 1000) * r["batch"])
            if r["fixture"] == "l19" and not r["warmup"] else r for r in recs]
    text, md = summary(write_records(tmp_path / "r15.jsonl", recs), tmp_path)
    assert "128 records, 15 measured rounds" in text
    row = markdown_table(md, "fixture")["l19"]
    assert (row["median"], row["max"], row["spread"]) == ("1,000", "9,000", "")


# --- bad input ---------------------------------------------------------------------------------

def lines_of(name):
    return (DATA / name).read_text(encoding="utf-8").splitlines(keepends=True)


def damaged(tmp_path, name, change):
    recs = records(name)
    change(recs)
    return write_records(tmp_path / "damaged.jsonl", recs)


def raw_file(tmp_path, text):
    path = tmp_path / "raw.jsonl"
    path.write_text(text, encoding="utf-8")
    return path


def set_member(index, member, value):
    def change(recs):
        recs[index][member] = value
    return change


def with_two_builds(recs):
    for r in recs[40:]:
        r["source_commit"] = "0123456789abcdef0123456789abcdef01234567"


def drop_round(round_):
    def change(recs):
        recs[:] = [r for r in recs if r["round"] != round_]
    return change


def rename_fixture(old, new):
    def change(recs):
        for r in recs:
            if r["fixture"] == old:
                r["fixture"] = new
    return change


A = DATA / "measure7_a.jsonl"

# (id, arguments made from tmp_path, words the one-line message must hold)
BAD_INPUT = [
    ("empty file", lambda t: [raw_file(t, "")], ["raw.jsonl: empty file"]),
    ("empty line", lambda t: [raw_file(t, "".join(lines_of("measure7_a.jsonl")[:3]) + "\n")],
     ["raw.jsonl:4: empty line"]),
    ("truncated", lambda t: [raw_file(t, "".join(lines_of("measure7_a.jsonl")[:39]) +
                                      lines_of("measure7_a.jsonl")[39][:700])],
     ["raw.jsonl:40: truncated record"]),
    ("not JSON", lambda t: [raw_file(t, "".join(lines_of("measure7_a.jsonl")[:4]) +
                                     "elapsed 12 ns\n" + "".join(lines_of("measure7_a.jsonl")[5:]))],
     ["raw.jsonl:5: not a JSON record"]),
    ("JSON but no object", lambda t: [raw_file(t, "[1,2]\n")],
     ["raw.jsonl:1: not a raw-trial record"]),
    ("another schema", lambda t: [damaged(t, "measure7_a.jsonl", lambda recs: [
        r.update(schema="qor.issue3-raw-trial/2") for r in recs])],
     ["damaged.jsonl:1:", "qor.issue3-raw-trial/2", "qor.issue3-raw-trial/1"]),
    ("missing member", lambda t: [damaged(t, "measure7_a.jsonl", lambda recs: recs[2].pop(
        "elapsed_ns"))], ["damaged.jsonl:3: missing member(s) elapsed_ns"]),
    ("zero elapsed", lambda t: [damaged(t, "measure7_a.jsonl", set_member(2, "elapsed_ns", 0))],
     ["damaged.jsonl:3:", "elapsed_ns", "positive integer"]),
    ("failed check", lambda t: [damaged(t, "measure7_a.jsonl", lambda recs: recs[11]["checks"]
                                        .update(passed=False))],
     ["damaged.jsonl:12:", "failed its check"]),
    ("calls left unchecked", lambda t: [damaged(t, "measure7_a.jsonl",
                                                set_member(11, "checked_calls", 4999))],
     ["damaged.jsonl:12:", "checked 4999 of its 5000 calls"]),
    ("two runs of one build", lambda t: [raw_file(t, A.read_text() +
                                                  (DATA / "measure7_b.jsonl").read_text())],
     ["raw.jsonl:65:", "second record of fixture l19 in round 0", "two runs are mixed"]),
    ("two builds", lambda t: [damaged(t, "measure7_a.jsonl", with_two_builds)],
     ["damaged.jsonl:41: source_commit 0123456789ab differs from line 1", "two runs are mixed"]),
    ("a smoke run", lambda t: [DATA / "smoke.jsonl"],
     ["smoke.jsonl:1: round 0 is not a warm-up round"]),
    ("cut at a line end", lambda t: [raw_file(t, "".join(lines_of("measure7_a.jsonl")[:-3]))],
     ["raw.jsonl: round 7 of 0..7 lacks fixture(s) l19, integrator, all_infeasible"]),
    ("a round missing", lambda t: [damaged(t, "measure7_a.jsonl", drop_round(3))],
     ["damaged.jsonl: round 3 of 0..7 lacks fixture(s) l19"]),
    ("warm-up only", lambda t: [raw_file(t, "".join(lines_of("measure7_a.jsonl")[:8]))],
     ["raw.jsonl: no measured rounds"]),
    ("fixture missing from the baseline",
     lambda t: [A, "--baseline", damaged(t, "measure7_b.jsonl", rename_fixture("b08_rounded",
                                                                            "b08_old"))],
     ["damaged.jsonl: fixture b08_rounded of", "missing from the baseline"]),
    ("bad baseline", lambda t: [A, "--baseline", raw_file(t, "{")],
     ["raw.jsonl:1: truncated record"]),
    ("no such file", lambda t: [t / "absent.jsonl"], ["cannot read", "absent.jsonl"]),
    ("unknown option", lambda t: [A, "--html", "x"], ["usage: scripts/report RECORDS.jsonl"]),
]


@pytest.mark.parametrize("make_args, words", [c[1:] for c in BAD_INPUT],
                         ids=[c[0] for c in BAD_INPUT])
def test_bad_input_fails_with_one_message_and_writes_nothing(make_args, words, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    svg, md = out / "plot.svg", out / "table.md"
    svg.write_text("old plot")
    md.write_text("old table")
    result = report(*make_args(tmp_path), "--svg", svg, "--markdown", md)
    assert result.returncode == 1
    assert result.stdout == ""
    message = result.stderr.splitlines()
    assert len(message) == 1 and message[0].startswith("report: ")
    for word in words:
        assert word in message[0]
    assert (svg.read_text(), md.read_text()) == ("old plot", "old table")
    assert sorted(p.name for p in out.iterdir()) == ["plot.svg", "table.md"]


def test_unwritable_output_fails_before_anything_is_replaced(tmp_path):
    md = tmp_path / "table.md"
    md.write_text("old table")
    result = report(A, "--markdown", md, "--svg", tmp_path / "no" / "such" / "plot.svg")
    assert result.returncode == 1 and result.stdout == ""
    assert result.stderr.startswith("report: cannot write") and "plot.svg" in result.stderr
    assert md.read_text() == "old table"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["table.md"]


# --- the plot ----------------------------------------------------------------------------------

def groups(svg_path):
    root = ET.parse(svg_path).getroot()
    return {g.get("id"): g for g in root.iter(f"{SVG}g") if g.get("id")}


def markers(group):
    return len(group.findall(f".//{SVG}use"))


def test_svg_holds_one_series_per_fixture_with_every_round(tmp_path):
    fixtures = fixtures_of(records("measure7_a.jsonl"))
    svg = tmp_path / "plot.svg"
    assert report(A, "--svg", svg).returncode == 0
    found = groups(svg)
    series = {i: g for i, g in found.items() if i.startswith("rounds-")}
    assert sorted(series) == sorted(f"rounds-{f}" for f in fixtures)
    assert {i: markers(g) for i, g in series.items()} == {i: 7 for i in series}
    for f in fixtures:
        assert markers(found[f"median-rounds-{f}"]) == 1
    assert not any(i.startswith("baseline-") for i in found)

    again = tmp_path / "again.svg"
    assert report(A, "--svg", again).returncode == 0
    assert again.read_bytes() == svg.read_bytes()


def test_svg_with_baseline_adds_its_rounds(tmp_path):
    fixtures = fixtures_of(records("measure7_a.jsonl"))
    svg = tmp_path / "plot.svg"
    assert report(A, "--baseline", DATA / "measure7_b.jsonl", "--svg", svg).returncode == 0
    found = groups(svg)
    for f in fixtures:
        assert (markers(found[f"rounds-{f}"]), markers(found[f"baseline-{f}"]),
                markers(found[f"median-baseline-{f}"])) == (7, 7, 1)


# --- the comparison ----------------------------------------------------------------------------

def comparison(new, old, tmp_path):
    text, md = summary(new, tmp_path, "--baseline", old)
    return text, md, markdown_table(md, "fixture | old median")


def quietest_fixture():
    a, b = records("measure7_a.jsonl"), records("measure7_b.jsonl")
    return min(fixtures_of(a), key=lambda f: max(relative_range(per_call(a, f)),
                                                  relative_range(per_call(b, f))))


def test_two_runs_of_one_build_show_no_change_for_a_steady_fixture(tmp_path):
    fixture = quietest_fixture()
    _, md, rows = comparison(DATA / "measure7_b.jsonl", A, tmp_path)
    assert markdown_table(md, "fixture")[fixture]["spread"] == ""
    assert rows[fixture]["verdict"] == "no significant change"
    assert "warning" not in md


def test_a_run_against_itself_shows_no_change_anywhere(tmp_path):
    _, _, rows = comparison(A, A, tmp_path)
    assert {row["verdict"] for row in rows.values()} == {"no significant change"}
    assert {(row["new/old"], row["p"]) for row in rows.values()} == {("1.000", "1")}


@pytest.mark.parametrize("factor, verdict", [(2.0, "slower"), (0.5, "faster"),
                                             (1.02, "no significant change")])
def test_a_scaled_fixture_gets_its_verdict(factor, verdict, tmp_path):
    fixture = quietest_fixture()
    b = records("measure7_b.jsonl")
    new = write_records(tmp_path / "scaled.jsonl", scaled(b, fixture, [factor] * 7))
    _, _, rows = comparison(new, A, tmp_path)
    assert rows[fixture]["verdict"] == verdict
    same_build = statistics.median(per_call(b, fixture)) / \
        statistics.median(per_call(records("measure7_a.jsonl"), fixture))
    assert float(rows[fixture]["new/old"]) == pytest.approx(factor * same_build, abs=0.002)


def test_different_fixture_digests_are_warned_about(tmp_path):
    def other_battery(recs):
        for r in recs:
            r["fixture_sha256"] = "f" * 64
            if r["fixture"] == "integrator":
                r["input_sha256"] = "e" * 64
    old = damaged(tmp_path, "measure7_a.jsonl", other_battery)
    text, md, rows = comparison(DATA / "measure7_b.jsonl", old, tmp_path)
    assert len(rows) == 8
    for output in (text, md):
        assert "different fixture digests" in output
        assert "inputs differ for integrator" in output
