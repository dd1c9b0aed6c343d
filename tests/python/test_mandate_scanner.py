"""Signing by scan: the reference read from page images drawn here with PIL,
each symbol confirmed by zbarimg, an independent Code 39 reader."""

import random
import shutil
import subprocess

import pytest

Image = pytest.importorskip("PIL.Image")
ImageDraw = pytest.importorskip("PIL.ImageDraw")

from zelvora import sepa
from zelvora.sepa import Account, MandateManager

PATTERNS = dict(zip(
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*",
    "nnnwwnwnn wnnwnnnnw nnwwnnnnw wnwwnnnnn nnnwwnnnw wnnwwnnnn nnwwwnnnn nnnwnnwnw "
    "wnnwnnwnn nnwwnnwnn wnnnnwnnw nnwnnwnnw wnwnnwnnn nnnnwwnnw wnnnwwnnn nnwnwwnnn "
    "nnnnnwwnw wnnnnwwnn nnwnnwwnn nnnnwwwnn wnnnnnnww nnwnnnnww wnwnnnnwn nnnnwnnww "
    "wnnnwnnwn nnwnwnnwn nnnnnnwww wnnnnnwwn nnwnnnwwn nnnnwnwwn wwnnnnnnw nwwnnnnnw "
    "wwwnnnnnn nwnnwnnnw wwnnwnnnn nwwnwnnnn nwnnnnwnw wwnnnnwnn nwwnnnwnn nwnwnwnnn "
    "nwnwnnnwn nwnnnwnwn nnnwnwnwn nwnnwnwnn".split()))
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"


def framed(text, check=True):
    if check:
        text += ALPHABET[sum(ALPHABET.index(c) for c in text) % 43]
    return "*" + text + "*"


def a4_page(symbols, noise=0.0, seed=1):
    """A 300 dpi A4 page (2480 x 3508) with symbols at (x mm, y mm), drawn
    like the mandate form: 1.5 mm wide, 0.5 mm narrow elements, 12 mm tall."""
    page = Image.new("L", (2480, 3508), 255)
    draw = ImageDraw.Draw(page)
    dots = 300 / 25.4
    for text, x_mm, y_mm in symbols:
        x = x_mm * dots
        top, bottom = y_mm * dots, (y_mm + 12) * dots
        for c in text:
            for i, element in enumerate(PATTERNS[c]):
                width = (1.5 if element == "w" else 0.5) * dots
                if i % 2 == 0:
                    draw.rectangle([round(x), top, round(x + width) - 1, bottom], fill=0)
                x += width
            x += 0.5 * dots
    if noise:
        rnd = random.Random(seed)
        pixels = page.load()
        for _ in range(int(noise * page.width * page.height)):
            x, y = rnd.randrange(page.width), rnd.randrange(page.height)
            pixels[x, y] = 255 - pixels[x, y]
    return page


def zbar(page, tmp_path):
    if not shutil.which("zbarimg"):
        pytest.skip("zbarimg not installed")
    path = tmp_path / "page.png"
    page.save(path)
    out = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Scode39.enable", str(path)],
                         capture_output=True, text=True)
    return out.stdout.strip()


@pytest.fixture
def store(tmp_path):
    creditor = Account("DE89370400440532013000", "Muster GmbH", "DE", "Berlin", "10115", "Hauptstr. 1")
    creditor.set_creditor_id("DE98ZZZ09999999999")
    store = MandateManager(str(tmp_path / "store"), creditor)
    debtor = Account("DE02120300000000202051", "Erika Mustermann", "DE", "Koeln", "50667", "Domplatz 2")
    for mref in ("M000001", "DE-2024/77", "A B.C", "M004711", "UPPER", "LOWER"):
        store.add_mandate(debtor, mref=mref)
    return store


def sign_scan(store, page, tmp_path, name="scan.png"):
    """The reference the store reads from a scan without one given."""
    page.save(tmp_path / name)
    return store.sign_mandate(str(tmp_path / name))


@pytest.mark.parametrize("reference", ["M000001", "DE-2024/77", "A B.C"])
def test_reads_symbol_upright_and_turned(reference, store, tmp_path):
    page = a4_page([(framed(reference), 20, 200)])
    assert zbar(page, tmp_path).startswith(reference)
    assert sign_scan(store, page.rotate(180), tmp_path) == reference
    # Stored upright: a second signing finds the same mandate, now signed.
    with pytest.raises(ValueError, match="already signed"):
        sign_scan(store, page, tmp_path)


def test_noise_on_the_page(store, tmp_path):
    page = a4_page([(framed("M004711"), 20, 150)], noise=0.002)
    assert sign_scan(store, page, tmp_path) == "M004711"


@pytest.mark.parametrize("symbols", [
    [],
    [(framed("M000001", check=False)[:-1] + "X*", 20, 200)],
    # Start followed at once by stop: nothing to read a check character from.
    [("**", 20, 200)],
], ids=["blank", "wrong check character", "start then stop"])
def test_pages_without_a_reference(symbols, store, tmp_path):
    with pytest.raises(ValueError, match="missing mref, could not find barcode"):
        sign_scan(store, a4_page(symbols), tmp_path)


def test_lower_symbol_wins(store, tmp_path):
    page = a4_page([(framed("UPPER"), 20, 50), (framed("LOWER"), 20, 250)])
    assert sign_scan(store, page, tmp_path) == "LOWER"


def test_small_and_bad_images(store, tmp_path):
    with pytest.raises(ValueError, match="297 pixels"):
        sign_scan(store, Image.new("L", (500, 296), 255), tmp_path)
    with pytest.raises(ValueError, match="missing mref"):
        sign_scan(store, Image.new("L", (500, 297), 255), tmp_path)
    (tmp_path / "x.png").write_bytes(b"not an image")
    with pytest.raises(Exception) as raised:
        store.sign_mandate(str(tmp_path / "x.png"))
    assert type(raised.value).__name__ == "UnidentifiedImageError"


def test_module_publishes_no_function():
    assert not hasattr(sepa, "scan_image")
