# Reads an object's symbol table (objdump -t), the relocations of its load and unload arrays
# (objdump -r -j .init_array ...) and its code (objdump -d -r -w), after the markers @symbols,
# @roots and @code. Names each function, with its first such instruction, that holds
# instructions above the level `allowed` (0 SSE2, 1 SSSE3, 2 AVX2, 3 AVX-512), among the
# functions those arrays name and every function of the object they reach by direct calls and
# jumps. A branch target that the symbol table does not name is reported too.

function hexValue(text,    i, digit, value) {
    sub(/^0x/, "", text)
    value = 0
    for (i = 1; i <= length(text); ++i) {
        digit = index("0123456789abcdef", substr(text, i, 1)) - 1
        value = value * 16 + digit
    }
    return value
}

# "name", "name+0x10" or "name-0x4" into target[1] (name) and target[2] (addend).
function splitTarget(text, target,    at) {
    at = match(text, /[+-]0x[0-9a-f]+$/)
    if (at == 0) {
        target[1] = text; target[2] = 0
    } else {
        target[1] = substr(text, 1, at - 1)
        target[2] = hexValue(substr(text, at + 1))
        if (substr(text, at, 1) == "-")
            target[2] = -target[2]
    }
}

# A relocation's symbol as a function name; a section symbol names the function at its offset.
function functionAt(text, pcRelative,    target, offset) {
    splitTarget(text, target)
    if (substr(target[1], 1, 1) != ".")
        return target[1]
    # The branch's displacement is its last four bytes: the addend is the target less four.
    offset = target[2] + (pcRelative ? 4 : 0)
    if ((target[1] SUBSEP offset) in symbolAt)
        return symbolAt[target[1], offset]
    unresolved = unresolved "\n" text
    return ""
}

# 3 for EVEX (AVX-512), 2 for VEX or a ymm register (AVX, AVX2), 1 for SSE3 and SSSE3, else 0.
function level(bytes, text,    byte, count, i, mnemonic) {
    count = split(bytes, byte, " ")
    for (i = 1; i < count && byte[i] ~ /^(26|2e|36|3e|64|65|67)$/; ++i)
        ;
    if (byte[i] == "62" || text ~ /%zmm|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])/)
        return 3
    if (byte[i] == "c4" || byte[i] == "c5" || text ~ /%ymm/)
        return 2
    mnemonic = text
    sub(/[ \t].*/, "", mnemonic)
    if (mnemonic ~ /^(pshufb|palignr|pabs[bwd]|ph(add|sub)(w|d|sw)|psign[bwd]|pmaddubsw|pmulhrsw)$/ \
        || mnemonic ~ /^(addsub|hadd|hsub)p[sd]$|^(lddqu|movddup|movshdup|movsldup|monitor|mwait)$|^fisttp/)
        return 1
    return 0
}

/^@symbols$/ { part = "symbols"; next }
/^@roots$/   { part = "roots"; next }
/^@code$/    { part = "code"; next }

part == "symbols" && / F / {
    split($0, halves, "\t")
    count = split(halves[1], words, " ")
    split(halves[2], rest, " ")
    symbolAt[words[count], hexValue(words[1])] = rest[2]
    next
}

part == "roots" && $2 ~ /^R_X86_64_/ {
    name = functionAt($3, 0)
    if (name != "")
        roots[name] = 1
    next
}

part == "code" && /^[0-9a-f]+ <.*>:$/ {
    current = $0
    sub(/^[0-9a-f]+ </, "", current)
    sub(/>:$/, "", current)
    defined[current] = 1
    next
}

part == "code" && current != "" && /^ *[0-9a-f]+:\t/ {
    if (split($0, field, "\t") < 3)
        next
    text = field[3]
    sub(/^(notrack|bnd) +/, "", text)
    bytes[current, ++lines[current]] = field[2]
    code[current, lines[current]] = text
    # Direct branches only: one through a register or memory is not followed.
    if (text !~ /^(call|jmp|j[a-z]+) +[^*]/)
        next
    if (field[4] ~ /R_X86_64_/) {
        target = functionAt(field[5], 1)
    } else if (match(text, /<[^>]*>$/)) {
        target = substr(text, RSTART + 1, RLENGTH - 2)
        sub(/\+0x[0-9a-f]+$/, "", target)
    } else {
        next
    }
    if (target != "" && target != current)
        calls[current] = calls[current] " " target
    next
}

END {
    for (name in roots)
        queue[++queued] = name
    for (taken = 1; taken <= queued; ++taken) {
        name = queue[taken]
        if (name in seen || !(name in defined))
            continue
        seen[name] = 1
        above = 0
        for (i = 1; i <= lines[name]; ++i)
            if (level(bytes[name, i], code[name, i]) > allowed && above++ == 0)
                first = code[name, i]
        if (above > 0)
            print name ": " above " instructions, the first " first
        count = split(calls[name], callee, " ")
        for (i = 1; i <= count; ++i)
            queue[++queued] = callee[i]
    }
    if (unresolved != "")
        print "branch targets not found in the symbol table:" unresolved
}
