"""Extracts a collection of PDFs on Dask distributed, one task per document.

    python3 -m neld.batch SOURCES... -o OUT [--scheduler ADDRESS] [--workers N]

SOURCES are PDF files and folders searched recursively for PDFs, as for `neld extract`, and
OUT gets the same files and the same manifest.jsonl. Without --scheduler a LocalCluster of N
worker processes runs on this machine; with --scheduler tcp://HOST:8786 the tasks go to an
existing cluster whose workers have neld installed and see the same files. A second run over
the same OUT skips the documents the manifest has as done (--force redoes them).

A worker lost part way loses nothing: its documents run again on another worker, every PNG is
written under a temporary name and renamed when complete, and a document's lines reach the
manifest once, from this process, when its task has finished.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
import uuid
from typing import Callable, Optional, Sequence

from . import _neld


def extract_document(source: tuple, output_root: str, first_page: int,
                     last_page: Optional[int], compression: int) -> str:
    """The task: one document's images written under output_root; its manifest lines."""
    file, name, output_dir, clash = source
    return _neld._extract_document(file, name, output_dir, clash, output_root, first_page,
                                   last_page, compression)


def plan(sources: Sequence[str], output: str, force: bool = False, first_page: int = 1,
         last_page: Optional[int] = None):
    """The documents to do and the manifest writer, set up as neld extract does."""
    os.makedirs(output, exist_ok=True)
    # Absolute, since the workers may run elsewhere: documents are named in the manifest as
    # neld extract names them, by file name or by path below their folder.
    found = _neld._find_sources([os.path.abspath(s) for s in sources])
    manifest_path = os.path.join(output, _neld.MANIFEST_NAME)
    earlier = _neld._ManifestContents.load(manifest_path)
    pages = _neld._pages(first_page, last_page)
    todo = [s for s in found if force or not earlier.is_done(s[1], pages)]
    writer = _neld._ManifestWriter(manifest_path, earlier.lines_except([s[1] for s in todo]))
    return found, todo, writer


def run(sources: Sequence[str], output: str, client, force: bool = False,
        first_page: int = 1, last_page: Optional[int] = None, compression: int = 1,
        on_document: Optional[Callable[[str], None]] = None, out=sys.stdout) -> dict:
    """Runs the collection on `client`; returns counts of what was done."""
    from distributed import as_completed

    output = os.path.abspath(output)
    found, todo, writer = plan(sources, output, force, first_page, last_page)
    # Keys of this run alone, so that another run on the same scheduler never shares a result.
    run_id = uuid.uuid4().hex
    futures = {
        client.submit(extract_document, s, output, first_page, last_page, compression,
                      key=f"neld-extract-{run_id}-{i}", pure=False): s
        for i, s in enumerate(todo)
    }
    pages = _neld._pages(first_page, last_page)
    counts = {"documents": len(found), "skipped": len(found) - len(todo), "done": 0,
              "images": 0, "failed": 0, "unreadable": 0}
    start = time.monotonic()
    for future in as_completed(futures):
        try:
            lines = future.result()
        except Exception as e:  # the task itself failed: its workers kept dying, say
            lines = _neld._failed_document(futures[future][1], pages,
                                           f"the task failed: {type(e).__name__}: {e}")
        writer.append_text(lines)
        counts["done"] += 1
        for record in map(json.loads, lines.splitlines()):
            if record["record"] == "image":
                counts["images"] += 1
                counts["failed"] += record["status"] == "failed"
            elif record["status"] == "failed" and record["images"] == 0:
                counts["unreadable"] += 1
        if on_document is not None:
            on_document(lines)
        if out is not None and out.isatty():
            rate = counts["done"] / max(time.monotonic() - start, 1e-9)
            print(f"\r{counts['done']}/{len(todo)} documents, {counts['images']} images "
                  f"({counts['failed']} failed), {rate:.1f} documents/s", end="", file=out,
                  flush=True)
        future.release()
    if out is not None and out.isatty():
        print(file=out)
    return counts


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m neld.batch", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sources", nargs="+", help="PDF files and folders")
    parser.add_argument("-o", "--output", required=True, help="the output folder")
    parser.add_argument("--scheduler", help="address of a running scheduler")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one per processor)")
    parser.add_argument("-f", "--first", type=int, default=1, help="first page")
    parser.add_argument("-l", "--last", type=int, help="last page")
    parser.add_argument("-z", "--compression", type=int, default=1, choices=range(10),
                        metavar="N", help="zlib level of the PNGs (default 1)")
    parser.add_argument("--force", action="store_true", help="redo documents that are done")
    parser.add_argument("--index", action="store_true", help="write OUT/index.html")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=max(1, args.workers), threads_per_worker=1,
                               processes=True, dashboard_address=":0")
        client = Client(cluster)
    try:
        print(f"neld.batch: dashboard at {client.dashboard_link}", flush=True)
        counts = run(args.sources, args.output, client, args.force, args.first, args.last,
                     args.compression)
        if args.index:
            _neld._write_index(args.output)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    skipped = f" ({counts['skipped']} done in an earlier run, skipped)" if counts["skipped"] else ""
    unreadable = f", {counts['unreadable']} unreadable" if counts["unreadable"] else ""
    print(f"neld.batch: {counts['documents']} documents{skipped}{unreadable}, "
          f"{counts['images'] - counts['failed']} of {counts['images']} images written to "
          f"{args.output}" + (f", {counts['failed']} failed" if counts["failed"] else ""))
    return 0 if counts["failed"] == 0 and counts["unreadable"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
