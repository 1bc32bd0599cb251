"""neld.batch on a LocalCluster of two worker processes: the same files and manifest as
neld extract, a worker killed part way, a second run, and documents that fail."""

import json
import os
import shutil
import signal
import subprocess
import sys

import pytest

from conftest import (gray_pdf, make_sample, manifest_lines, output_files,
                      run_tool)

distributed = pytest.importorskip("distributed")
import neld.batch  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_the_same_files_and_manifest_as_neld_extract(client, collection, tmp_path):
    run_tool("extract", collection, "-o", tmp_path / "command", "--jobs", "2")
    counts = neld.batch.run([str(collection)], str(tmp_path / "batch"), client, out=None)
    assert counts["documents"] == 20 and counts["done"] == 20
    assert output_files(tmp_path / "batch") == output_files(tmp_path / "command")
    assert len(output_files(tmp_path / "batch")) > 100
    assert manifest_lines(tmp_path / "batch") == manifest_lines(tmp_path / "command")

    again = neld.batch.run([str(collection)], str(tmp_path / "batch"), client, out=None)
    assert again["skipped"] == 20 and again["done"] == 0
    assert manifest_lines(tmp_path / "batch") == manifest_lines(tmp_path / "command")


def test_a_worker_killed_part_way_loses_nothing(client, tmp_path_factory, tmp_path):
    # Heavier documents, so that the run is still going when the worker dies.
    source = make_sample(tmp_path_factory.mktemp("heavy") / "heavy.pdf", "--bench")
    folder = tmp_path / "in"
    folder.mkdir()
    for i in range(20):
        shutil.copy(source, folder / f"heavy{i:02d}.pdf")
    run_tool("extract", folder, "-o", tmp_path / "command", "--jobs", "2")

    pids = client.run(os.getpid)
    victim = sorted(pids.values())[0]
    killed = []

    def kill_once(_lines):
        if not killed:
            os.kill(victim, signal.SIGKILL)
            killed.append(victim)

    neld.batch.run([str(folder)], str(tmp_path / "batch"), client, on_document=kill_once,
                   out=None)
    assert killed
    client.wait_for_workers(2, timeout=60)
    assert output_files(tmp_path / "batch") == output_files(tmp_path / "command")
    lines = manifest_lines(tmp_path / "batch")
    assert lines == manifest_lines(tmp_path / "command")
    assert len(lines) == len(set(lines))
    assert not list((tmp_path / "batch").rglob("*.part"))


def test_bad_documents_each_get_a_line_and_the_batch_goes_on(client, collection, tmp_path):
    folder = tmp_path / "in"
    shutil.copytree(collection / "shelf0", folder)
    (folder / "not-a-pdf.pdf").write_text("plain text\n")
    gray_pdf(folder / "every-image-fails.pdf", ["FooDecode", "BarDecode"])
    counts = neld.batch.run([str(folder), str(tmp_path / "missing.pdf")],
                            str(tmp_path / "out"), client, out=None)
    assert counts["done"] == counts["documents"]
    records = [json.loads(line) for line in manifest_lines(tmp_path / "out")]
    documents = {r["document"]: r for r in records if r["record"] == "document"}
    assert documents["not-a-pdf.pdf"]["status"] == "failed"
    assert "cannot read the file" in documents["not-a-pdf.pdf"]["reason"]
    assert documents["missing.pdf"]["status"] == "failed"
    assert documents["missing.pdf"]["reason"]
    assert documents["every-image-fails.pdf"]["status"] == "failed"
    assert "none of its 2 images" in documents["every-image-fails.pdf"]["reason"]
    assert sum(d["status"] == "ok" for d in documents.values()) == len(documents) - 3


def test_the_command_line_prints_the_dashboard_runs_a_local_cluster_and_writes_the_index(collection, tmp_path):
    env = dict(os.environ)
    result = subprocess.run(
        [sys.executable, "-m", "neld.batch", str(collection / "shelf1"), "-o", str(tmp_path),
         "--workers", "2", "--index"], capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stderr
    assert "dashboard at http" in result.stdout
    assert "7 documents" in result.stdout
    assert "doc01.pdf" in (tmp_path / "index.html").read_text()
    records = [json.loads(line) for line in manifest_lines(tmp_path)]
    assert sum(r["record"] == "document" and r["status"] == "ok" for r in records) == 7


def test_the_command_line_runs_on_a_running_scheduler(client, collection, tmp_path):
    # The cluster of the other tests stands in for one on other machines.
    result = subprocess.run(
        [sys.executable, "-m", "neld.batch", str(collection / "shelf2"), "-o",
         str(tmp_path / "batch"), "--scheduler", client.scheduler.address],
        capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert "dashboard at http" in result.stdout and "6 documents" in result.stdout
    run_tool("extract", collection / "shelf2", "-o", tmp_path / "command")
    assert output_files(tmp_path / "batch") == output_files(tmp_path / "command")
    assert manifest_lines(tmp_path / "batch") == manifest_lines(tmp_path / "command")
