#!/bin/sh
# check_path_objects.sh OBJDUMP READELF OBJECT...: fails when a weak or
# COMDAT function of any of the codec's objects uses an instruction beyond
# the x86-64 baseline (the instruction set of every x86-64 processor: the
# general-purpose instructions, x87, MMX, SSE and SSE2, CMOV).
#
# Such a function is a copy of an inline or template function that a path's
# target reached: the linker keeps one copy of each for the whole library,
# and if it keeps that one, the portable path runs the path's instructions
# on a processor that may lack them (LZCNT, say, runs as BSR there and counts
# from the other end). Path functions themselves have external, strong
# linkage and the loops that they inline sit in unnamed namespaces, so
# neither is looked at.
#
# Each instruction is checked against a list of baseline mnemonics, and
# anything not on it fails, with its name, so that a baseline instruction
# missing from the list shows up and can be added. One encoding is shared:
# compilers write BSF with a REP prefix for the baseline, which processors
# with BMI1 run as TZCNT (the same count for any value but 0), so a TZCNT
# passes. A copy that a BMI1 target reached is caught only by its other
# instructions; LZCNT, whose count differs from BSR's for every value, and
# every vector instruction beyond SSE2 are caught.
#
# OBJDUMP may be GNU objdump or llvm-objdump (which CMake finds for a clang
# build); a function of which no instruction could be read fails the check.
set -eu

objdump=$1
readelf=$2
shift 2
[ $# -gt 0 ] || { echo "no objects to check" >&2; exit 2; }

status=0
checked=0
for object in "$@"; do
  # Weak and unique functions, and every function in a COMDAT group. Each
  # tool's output is taken whole first, so that a failing tool fails the check.
  groups=$("$readelf" -gW "$object")
  symbols=$("$readelf" -sW "$object")
  functions=$(
    { printf '%s\n' "$groups" | sed -n 's/^ *\[ *\([0-9][0-9]*\)\] *\..*/group \1/p'
      printf '%s\n' "$symbols" | awk '$4 == "FUNC" {print "symbol", $5, $7, $8}'
    } | awk '
      $1 == "group" { in_group[$2] = 1; next }
      $2 == "WEAK" || $2 == "UNIQUE" || ($3 in in_group) { print $4 }'
  )
  [ -n "$functions" ] || continue

  disassembly=$("$objdump" -d -w -M intel --no-show-raw-insn "$object")
  report=$(
    printf '%s\n' "$disassembly" | awk -v names="$functions" '
      BEGIN {
        n = split(names, list, "\n")
        for (i = 1; i <= n; ++i) wanted[list[i]] = 1
        cc = "(o|no|b|c|nae|ae|nb|nc|e|z|ne|nz|be|na|a|nbe|s|ns|p|pe|np|po|l|nge|ge|nl|le|ng|g|nle)"
        conditional = "^(j" cc "|set" cc "|cmov" cc "|jrcxz|jecxz|jcxz)$"
        split("adc add and bsf bsr bswap bt btc btr bts call cbw cwde cdqe cwd cdq cqo clc cld " \
              "cmc cmp cmps cmpsb cmpsw cmpsd cmpsq cmpxchg cmpxchg8b cpuid dec div enter hlt " \
              "idiv imul inc int int3 jmp lea leave lods lodsb lodsw lodsd lodsq loop loope " \
              "loopne mov movabs movs movsb movsw movsd movsq movsx movsxd movzx mul neg nop not " \
              "or pop popf popfq push pushf pushfq rcl rcr ret rol ror sal sar sbb scas scasb " \
              "scasw scasd scasq shl shld shr shrd stc std stos stosb stosw stosd stosq sub " \
              "syscall test ud2 xadd xchg xlat xor endbr64 endbr32 " \
              "emms movd movq packssdw packsswb packuswb paddb paddw paddd paddq paddsb paddsw " \
              "paddusb paddusw pand pandn por pxor pcmpeqb pcmpeqw pcmpeqd pcmpgtb pcmpgtw " \
              "pcmpgtd pmaddwd pmulhw pmullw psllw pslld psllq psraw psrad psrlw psrld psrlq " \
              "psubb psubw psubd psubq psubsb psubsw psubusb psubusw punpckhbw punpckhwd " \
              "punpckhdq punpcklbw punpcklwd punpckldq " \
              "addps addss andnps andps cmpps cmpss comiss cvtpi2ps cvtps2pi cvtsi2ss cvtss2si " \
              "cvttps2pi cvttss2si divps divss ldmxcsr maxps maxss minps minss movaps movhlps " \
              "movhps movlhps movlps movmskps movntps movss movups mulps mulss orps rcpps rcpss " \
              "rsqrtps rsqrtss shufps sqrtps sqrtss stmxcsr subps subss ucomiss unpckhps " \
              "unpcklps xorps pavgb pavgw pextrw pinsrw pmaxsw pmaxub pminsw pminub pmovmskb " \
              "pmulhuw psadbw pshufw maskmovq movntq prefetchnta prefetcht0 prefetcht1 " \
              "prefetcht2 sfence fxsave fxrstor fxsave64 fxrstor64 " \
              "addpd addsd andnpd andpd cmppd comisd cvtdq2pd cvtdq2ps cvtpd2dq cvtpd2pi " \
              "cvtpd2ps cvtpi2pd cvtps2dq cvtps2pd cvtsd2si cvtsd2ss cvtsi2sd cvtss2sd cvttpd2dq " \
              "cvttpd2pi cvttps2dq cvttsd2si divpd divsd maxpd maxsd minpd minsd movapd movhpd " \
              "movlpd movmskpd movupd mulpd mulsd orpd shufpd sqrtpd sqrtsd subpd subsd ucomisd " \
              "unpckhpd unpcklpd xorpd movdq2q movdqa movdqu movq2dq pmuludq pshufhw pshuflw " \
              "pshufd pslldq psrldq punpckhqdq punpcklqdq maskmovdqu movntdq movnti movntpd " \
              "clflush lfence mfence pause cvtsi2ssl cvtsi2ssq cvtsi2sdl cvtsi2sdq tzcnt", base, " ")
        for (i in base) baseline[base[i]] = 1
        # Prefixes that every x86-64 processor decodes; on older ones the
        # branch-hint and shadow-stack ones are no-ops.
        split("rep repz repe repnz repne lock data16 data32 addr32 cs ds es ss fs gs notrack bnd",
              pre, " ")
        for (i in pre) prefix[pre[i]] = 1
      }
      /^[0-9a-f]+ <.*>:$/ {
        name = $0
        sub(/^[0-9a-f]+ </, "", name)
        sub(/>:$/, "", name)
        inside = (name in wanted)
        if (inside) {
          print "function", name
          if (!(name in read)) read[name] = 0
        }
        next
      }
      # GNU objdump puts a tab after the address, llvm-objdump spaces and then
      # a tab.
      inside && /^ *[0-9a-f]+: *\t/ {
        ++read[name]
        line = $0
        sub(/^ *[0-9a-f]+: *\t/, "", line)
        k = split(line, words, /[ \t]+/)
        w = 1
        while (w < k && (words[w] in prefix || words[w] ~ /^rex(\.[WRXB]+)?$/)) ++w
        m = words[w]
        ok = (m in baseline) || m ~ conditional ||
             (m ~ /^f[a-z0-9]+$/ && m != "fisttp" && m != "femms") ||
             m ~ /^cmp(eq|lt|le|unord|neq|nlt|nle|ord)(ps|ss|pd|sd)$/
        # PEXTRW to memory is an SSE4.1 encoding.
        if (m == "pextrw" && toupper(line) ~ /PTR/) ok = 0
        if (!ok) print "beyond", name, m
      }
      # A function of which no instruction was read means that this
      # disassembler writes lines in a form not read here: nothing would
      # have been checked.
      END { for (f in read) if (read[f] == 0) print "unread", f }'
  )

  unread=$(printf '%s\n' "$report" | awk '$1 == "unread" {print $2}' | head -n 1)
  if [ -n "$unread" ]; then
    echo "$(basename "$object"): no instruction of $unread read from $objdump's output" >&2
    exit 2
  fi
  checked=$((checked + $(printf '%s\n' "$report" | grep -c '^function ' || true)))
  beyond=$(printf '%s\n' "$report" | awk '$1 == "beyond" {print $2, $3}' | sort -u)
  if [ -n "$beyond" ]; then
    status=1
    printf '%s\n' "$beyond" | while read -r name mnemonic; do
      echo "$(basename "$object"): weak $(echo "$name" | c++filt) uses $mnemonic," \
           "beyond the x86-64 baseline" >&2
    done
  fi
done

if [ "$status" -eq 0 ]; then
  echo "$checked weak or COMDAT functions in $# objects use only x86-64 baseline instructions"
fi
exit "$status"
