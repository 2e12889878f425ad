#!/usr/bin/env bash
# Renders the program's icon, packaging/tovi.png (128 x 128, transparent), from
# the ear of the Noto Color Emoji font: a listening test.
# Needs the Debian packages fonts-noto-color-emoji and python3-pil.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
font=/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf
[[ -r "$font" ]] || { echo "missing $font (apt-get install fonts-noto-color-emoji)" >&2; exit 1; }

/usr/bin/python3 - "$font" "$here/tovi.png" <<'PY'
import sys
from PIL import Image, ImageDraw, ImageFont

font_path, out = sys.argv[1], sys.argv[2]
SIZE, MARGIN = 128, 4

# The colour font has one bitmap size, 109 px, drawn at 136 x 128.
font = ImageFont.truetype(font_path, 109)
glyph = Image.new("RGBA", (200, 200), (0, 0, 0, 0))
ImageDraw.Draw(glyph).text((10, 10), chr(0x1F442), font=font, embedded_color=True)  # EAR
glyph = glyph.crop(glyph.getbbox())
scale = min((SIZE - 2 * MARGIN) / glyph.width, (SIZE - 2 * MARGIN) / glyph.height)
size = (round(glyph.width * scale), round(glyph.height * scale))
glyph = glyph.resize(size, Image.LANCZOS)
icon = Image.new("RGBA", (SIZE, SIZE), (0, 0, 0, 0))
icon.paste(glyph, ((SIZE - size[0]) // 2, (SIZE - size[1]) // 2), glyph)
icon.save(out, "PNG", optimize=True)
print(f"{out}: U+1F442 {icon.size[0]}x{icon.size[1]}")
PY

# The Windows icon (packaging/windows/tovi.ico) from it, in the sizes that
# Explorer, the Start menu and the task bar draw. Needs ImageMagick.
convert "$here/tovi.png" -background none -define icon:auto-resize=128,64,48,32,24,16 "$here/windows/tovi.ico"
echo "$here/windows/tovi.ico: 128, 64, 48, 32, 24, 16"
