"""The bar-code scanner on page images drawn here with PIL, each symbol
confirmed by zbarimg, an independent Code 39 reader."""

import random
import shutil
import subprocess

import pytest

Image = pytest.importorskip("PIL.Image")
ImageDraw = pytest.importorskip("PIL.ImageDraw")

from zelvora import sepa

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


@pytest.mark.parametrize("reference", ["M000001", "DE-2024/77", "A B.C"])
def test_reads_form_symbol_upright_turned_and_from_a_path(reference, tmp_path):
    page = a4_page([(framed(reference), 20, 200)])
    # zbar drops the check character only when told to; raw it keeps the framed content.
    assert zbar(page, tmp_path).startswith(reference)
    assert sepa.scan_image(page) == (reference, False)
    assert sepa.scan_image(page.rotate(180)) == (reference, True)
    assert sepa.scan_image(str(tmp_path / "page.png")) == (reference, False)


def test_noise_on_the_page():
    page = a4_page([(framed("M004711"), 20, 150)], noise=0.002)
    assert sepa.scan_image(page) == ("M004711", False)


def test_pages_without_a_reference(tmp_path):
    blank = a4_page([])
    assert sepa.scan_image(blank) == (None, None)
    wrong_check = a4_page([(framed("M000001", check=False)[:-1] + "X*", 20, 200)])
    assert sepa.scan_image(wrong_check) == (None, None)
    # Start followed at once by stop: nothing to read a check character from.
    assert sepa.scan_image(a4_page([("**", 20, 200)])) == (None, None)


def test_lower_symbol_wins():
    page = a4_page([(framed("UPPER"), 20, 50), (framed("LOWER"), 20, 250)])
    assert sepa.scan_image(page) == ("LOWER", False)


def test_bad_images(tmp_path):
    with pytest.raises(ValueError, match="297 pixels"):
        sepa.scan_image(Image.new("L", (500, 296), 255))
    assert sepa.scan_image(Image.new("L", (500, 297), 255)) == (None, None)
    not_an_image = tmp_path / "x.png"
    not_an_image.write_bytes(b"not an image")
    with pytest.raises(Exception) as raised:
        sepa.scan_image(str(not_an_image))
    assert type(raised.value).__name__ == "UnidentifiedImageError"
    with pytest.raises(FileNotFoundError):
        sepa.scan_image(str(tmp_path / "missing.png"))


def test_not_published():
    assert "scan_image" not in sepa.__all__
