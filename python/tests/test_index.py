"""The index page of a run, loaded in headless Chromium: every image of the manifest has its
card, failures in place of their thumbnails, and the page needs nothing from elsewhere."""

import html.parser
import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import gray_pdf, manifest_lines, run_tool

CHROMIUM = os.environ.get("NELD_CHROMIUM") or shutil.which("chromium") or shutil.which(
    "chromium-browser")


def chromium(*args, timeout=120):
    # The machine's network is closed: everything that would reach out is turned off, or
    # Chromium waits on refused connections.
    with tempfile.TemporaryDirectory() as profile:
        command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", f"--user-data-dir={profile}",
                   "--allow-file-access-from-files"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")
        return subprocess.run(command + list(args), capture_output=True, text=True,
                              timeout=timeout)


class Cards(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.cards, self.document, self.sources = [], None, []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "section":
            self.document = a.get("data-document")
        classes = a.get("class", "").split()
        if tag == "div" and "card" in classes:
            self.cards.append({"document": self.document, "page": int(a["data-page"]),
                               "number": int(a["data-number"]), "classes": classes,
                               "img": None, "failure": False})
        if tag == "img":
            self.cards[-1]["img"] = a["src"]
        if tag == "div" and "failure" in classes:
            self.cards[-1]["failure"] = True
        if tag in ("script", "link", "iframe"):
            self.sources.append(tag)


@pytest.mark.skipif(CHROMIUM is None, reason="chromium is not installed")
def test_every_image_of_the_manifest_has_a_card(collection, tmp_path):
    folder = tmp_path / "in"
    shutil.copytree(collection / "shelf2", folder)
    gray_pdf(folder / "one-fails.pdf", [None, "FooDecode"])
    out = tmp_path / "out"
    run_tool("extract", folder, "-o", out, "--index")
    page = out / "index.html"
    dom = chromium("--dump-dom", page.as_uri())
    assert dom.returncode == 0, dom.stderr
    cards = Cards()
    cards.feed(dom.stdout)
    assert cards.sources == []

    images = [json.loads(line) for line in manifest_lines(out)]
    images = [r for r in images if r["record"] == "image"]
    assert len(cards.cards) == len(images)
    by_key = {(c["document"], c["page"], c["number"]): c for c in cards.cards}
    for r in images:
        card = by_key[(r["document"], r["page"], r["number"])]
        if r["status"] == "failed":
            assert card["failure"] and card["img"] is None
        else:
            assert (out / card["img"]).exists()
            assert not card["img"].startswith(("http:", "https:", "/"))
    assert any(c["failure"] for c in cards.cards)

    screenshot = tmp_path / "index.png"
    shot = chromium(f"--screenshot={screenshot}", "--window-size=1280,4200", page.as_uri())
    assert shot.returncode == 0, shot.stderr
    assert screenshot.stat().st_size > 10000
    if os.environ.get("NELD_ARTIFACT_DIR"):
        shutil.copy(screenshot, Path(os.environ["NELD_ARTIFACT_DIR"]) / "index-screenshot.png")
