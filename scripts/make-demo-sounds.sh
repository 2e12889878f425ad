#!/usr/bin/env bash
# Makes the demo test: the spoken words in demo/stiw/ and the table demo/toviq.csv.
# Needs the Debian packages espeak-ng and sox; the output is the same on every run.
#
# Two clearly different Mandarin voices speak the words:
#   A  a low, slow male voice      (variant m3, pitch 40, 135 words/min)
#   B  a high, quick female voice  (variant f4, pitch 80, 180 words/min)
# For every item the question is one word in one voice; both candidates say a
# second word, one in the question's voice (the answer) and one in the other.
# Every file is trimmed of leading and trailing silence, given the same short
# pads and brought to the same RMS level, so that only the voice tells them apart.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/demo/stiw"
table="$root/demo/toviq.csv"
for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install $tool)" >&2; exit 1; }
done

espeak_voice=cmn-latn-pinyin            # Mandarin, reads Chinese characters
voice_args() {                          # espeak-ng options of voice A or B
  case "$1" in
    A) echo "-v ${espeak_voice}+m3 -p 40 -s 135" ;;
    B) echo "-v ${espeak_voice}+f4 -p 80 -s 180" ;;
  esac
}

# item | question voice | question word | candidate word | side of the answer | pinyin
items=(
  "1 A 蘋果 香蕉 L pingguo/xiangjiao"
  "2 B 小貓 小狗 R xiaomao/xiaogou"
  "3 B 月亮 太陽 L yueliang/taiyang"
  "4 A 飛機 汽車 R feiji/qiche"
  "5 A 西瓜 蛋糕 R xigua/dangao"
  "6 B 老虎 大象 L laohu/daxiang"
  "7 A 星星 白雲 L xingxing/baiyun"
  "8 B 書包 鉛筆 R shubao/qianbi"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rms_db() { sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}'; }
pk_db()  { sox "$1" -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}'; }

# Speak one word, trim its silence and pad it alike; float result in $work.
speak() {  # name voice word
  local name=$1 voice=$2 word=$3
  # shellcheck disable=SC2046
  espeak-ng $(voice_args "$voice") -w "$work/$name.raw.wav" "$word"
  sox "$work/$name.raw.wav" -b 32 -e floating-point "$work/$name.trim.wav" \
    norm -1 silence 1 0.005 -45d reverse silence 1 0.005 -45d reverse
  sox "$work/$name.trim.wav" "$work/$name.wav" fade h 0.005 -0 0.02 pad 0.02 0.1
}

rows=()
for entry in "${items[@]}"; do
  read -r n qv qword cword side pinyin <<<"$entry"
  other=$([[ $qv == A ]] && echo B || echo A)
  id=$(printf 'item%02d' "$n")
  if [[ $side == L ]]; then lv=$qv rv=$other; else lv=$other rv=$qv; fi
  speak "${id}_q" "$qv" "$qword"
  speak "${id}_l" "$lv" "$cword"
  speak "${id}_r" "$rv" "$cword"
  rows+=("${id}_q.wav,${id}_l.wav,${id}_r.wav,$side,$pinyin")
done

# One RMS level for all: -20 dBFS, or lower if a file's peaks would then pass -1 dBFS.
target=-20
for f in "$work"/item*_?.wav; do
  target=$(awk -v t="$target" -v pk="$(pk_db "$f")" -v rms="$(rms_db "$f")" \
    'BEGIN { lim = -1 - (pk - rms); print (lim < t ? lim : t) }')
done

mkdir -p "$out"
rm -f "$out"/item*_?.wav
for f in "$work"/item*_?.wav; do
  gain=$(awk -v t="$target" -v rms="$(rms_db "$f")" 'BEGIN { printf "%.3f", t - rms }')
  # -R: repeatable dither, so that every run writes the same bytes.
  sox -R "$f" -b 16 -e signed-integer "$out/$(basename "$f")" gain "$gain"
done

{
  echo "Qwavf,L_wavf,R_wavf,answer,words"
  printf '%s\n' "${rows[@]}"
} >"$table"

echo "wrote ${#rows[@]} items to $table and $(ls "$out"/item*_?.wav | wc -l) files to $out (RMS $target dBFS)"
