#!/usr/bin/env bash
# Renders the two animal pictures of the demo test (demo/mon1.jpg left,
# demo/mon3.jpg right) from the Noto Color Emoji font.
# Needs the Debian packages fonts-noto-color-emoji and python3-pil.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
font=/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf
[[ -r "$font" ]] || { echo "missing $font (apt-get install fonts-noto-color-emoji)" >&2; exit 1; }

# The system's python3, which has python3-pil (not a python of a version manager).
/usr/bin/python3 - "$font" "$root/demo" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont

font_path, out_dir = sys.argv[1], sys.argv[2]
W, H = 450, 350          # the buttons' icon size
# The icon is drawn at 450 x 350 inside buttons of 351 x 281 and 381 x 281,
# which show only its middle: keep the animal within the middle 320 x 250.
MARGIN_X, MARGIN_Y = 65, 50

# The colour font has one bitmap size, 109 px, drawn at 136 x 128.
font = ImageFont.truetype(font_path, 109)

def render(codepoint, name):
    ch = chr(codepoint)
    glyph = Image.new("RGBA", (200, 200), (255, 255, 255, 0))
    ImageDraw.Draw(glyph).text((10, 10), ch, font=font, embedded_color=True)
    glyph = glyph.crop(glyph.getbbox())
    scale = min((W - 2 * MARGIN_X) / glyph.width, (H - 2 * MARGIN_Y) / glyph.height)
    size = (round(glyph.width * scale), round(glyph.height * scale))
    glyph = glyph.resize(size, Image.LANCZOS)
    page = Image.new("RGB", (W, H), (255, 255, 255))
    page.paste(glyph, ((W - size[0]) // 2, (H - size[1]) // 2), glyph)
    page.save(f"{out_dir}/{name}", "JPEG", quality=88, optimize=True)
    print(f"{name}: U+{codepoint:04X} {page.size[0]}x{page.size[1]}")

render(0x1F435, "mon1.jpg")   # MONKEY FACE, left animal
render(0x1F430, "mon3.jpg")   # RABBIT FACE, right animal
PY
