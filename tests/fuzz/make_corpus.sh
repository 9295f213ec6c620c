#!/usr/bin/env bash
# Writes the seed corpus of each fuzz target under corpus/<target>/.  Run it
# again after changing a seed; files found by fuzzing are added by hand.
set -euo pipefail
cd "$(dirname "$0")"

seed() {  # seed TARGET NAME PRINTF-FORMAT...
  local target=$1 name=$2
  shift 2
  mkdir -p "corpus/$target"
  printf "$@" >"corpus/$target/$name"
}

NODELIST=';A nodelist\r\nZone,1,Zone_One,Here,Zed_One,-,300,\r\nRegion,10,R_Ten,Here,Rob_Ten,-,300,\r\nHost,100,Net,Here,Hal_Host,-,300,\r\n,1,Node_One,Here,Nan_Node,-,300,\r\nHub,2,H,Here,Hub_Bub,-,300,\r\nPvt,3,P,Here,Pia_Pvt,-,300,\r\nZone,2,Zone_Two,There,Zed_Two,-,300,\r\nHost,250,N,There,Hugh_Host,-,300,\r\n,5,Five,There,Fay_Five,-,300,\r\n\x1a'
line() { printf '%-40s%20s\\r\\n' "$1" "$2"; }
LIST_LINE="$(line 'Smith, John' 1:2/3)$(line 'Zed, Old' 3:3/3.1)"

seed config_run full 'address 1:2/3\r\nbuffers on\r\npvtlist p.txt\r\noldlist o.lst\r\nnodelist NODELIST.* 1 10 100\r\noutfile out.lst\r\n'
seed config_run debug 'debug on\r\npvtlist p.txt\r\nnodelist nodelist.001 0 0 0\r\ndebug off\r\nbuffers off\r\n'
seed config_run spills ';25000\r\nbuffers on\r\noldlist o.lst\r\npvtlist p.txt\r\nnodelist NODELIST.* 2 0 250\r\n'
seed config_run bases 'address 1:2/3\r\nsquish *.sqd\r\nfido net\\\r\ndebug on\r\nsquish AREA.SQD\r\nfido net/\r\n'
seed config_run close-fault ';!c3\r\nbuffers on\r\npvtlist p.txt\r\nsquish AREA.SQD\r\nnodelist NODELIST.* 1 10 100\r\n'
seed config_run read-fault ';!r4\r\nbuffers on\r\noldlist o.lst\r\npvtlist p.txt\r\nnodelist NODELIST.* 1 10 100\r\n'
seed config_run alloc-fault ';!m40\r\n;20000\r\npvtlist p.txt\r\noldlist o.lst\r\n'
seed config_run jam 'address 2:250/1\r\njam *.jhr\r\ndebug on\r\njam area.JHR\r\njam AREA.jdx\r\n'
seed config_run points 'address 2:250/1\r\nbuffers on\r\npointlist *.pnt\r\nnodelist NET100.NDL 1 0 0\r\nnodelist NET100.NDL 1 10 100\r\n'
seed config_run exclude 'exclude x.txt\r\naddress 1:2/3\r\npvtlist p.txt\r\noldlist o.lst\r\nnodelist NODELIST.* 0 0 0\r\npointlist PNT100.PNT\r\nexclude x.txt\r\n'
seed config_run exclude-spills ';30000\r\nbuffers on\r\noldlist o.lst\r\nexclude x.txt\r\npvtlist p.txt\r\nnodelist NODELIST.* 1 10 100\r\n'
seed config_run faults 'bogus line\r\nnodelist x\r\ndebug maybe\r\nbuffers\r\n; comment\r\noutfile *.lst\r\npvtlist missing.txt\r\n'

seed line_reader lines '\x10one\r\ntwo\tthree\x01\x80\xff high\r\n\x1aafter'
seed line_reader long '\x05%0300d\nshort\n' 0
seed line_reader tiny '\x01a\nbc\n\n'

seed split plain '1:2/3'
seed split point '2:250/100.7'
seed split signs ' -1:+2/ 3.99999'
seed split short '1:2'

seed store mixed '\x00John Smith!1:2/3\nAnn Other!2:250/1.5\n#Smith, John!1:2/9\nNo Blank!0:0/0\nx!1:1/1\n'
seed store_sharded shared '\x05John Smith!1:2/3\nAnn Smith!2:250/1.5\nAnn Smithers!2:250/2\nBo Van Der Berg!3:3/3\nCy Ivanov!2:5020/1\n'
seed store_sharded tight '\x02Al Adams!1:1/1\nAl Adamson!1:1/2\nZed Zimmermann-Oberhausen!1:1/3\n'
seed store spill '\x07A A!1:1/1\nB B!1:1/2\nC C!1:1/3\nD Dd!1:1/4\n#Zz, Y!9:9/9\n'
seed store debug '\x18Very Long Name Indeed That Goes On And On!1:1/1\nJoe Bloggs!1:2/3\n\xe9t\xe9 Hi!1:1/1\n'

seed pvtlist plain 'John Smith!1:2/3\r\nAnn Other!2:250/1.5\r\nno bang here\r\n!1:1/1\r\n'
seed pvtlist buffered '\x01\r\nJoe  Bloggs!3:3/3\r\n\x1aJohn Late!1:1/1\r\n'

seed oldlist plain "$LIST_LINE"
seed oldlist buffered "\x01$LIST_LINE"'Only One Blank 1:1/1\r\n'

seed nl_line tokens 'Zone,1,Z,L,Zed_One,-,300, Region,10,R,L,Rob,-,300, Host,100,N,L,Hal,-,300, ,1,N,L,Nan_Node,-,300, Hub,2,H,L,Hub_Bub,-,300, Down,3,D,L,Dee_Down,-,300, Hold,4,x,y,Ho_Ld,-,'
seed nl_line odd 'Zone, Zone,,,,, ,1234567890,a,b,c_d, Host,1,a,b,%040d,'

seed nodelist_run whole '\x00\x00\x00\x00'"$NODELIST"
seed nodelist_run zone '\x02\x00\x00\x01'"$NODELIST"
seed nodelist_run net '\x01\x04\x05\x02'"$NODELIST"
seed nodelist_run host '\x02\x00\x06\x00'"$NODELIST"
seed nodelist_run segment '\x02\x00\x00\x01;A a segment, no Zone, entry\r\n,1,N,L,Nan_Early,-,300,\r\nRegion,10,R,L,Rob_Ten,-,300,\r\nHost,250,N,L,Hal_Host,-,300,\r\n,5,F,L,Fay_Five,-,300,\r\n\x1a'
seed nodelist_run missing '\x03\x03\x03\x03'"$NODELIST"
seed nodediff applies '\x00;A Net for day 001 : 64077\r\nZone,2,Z,L,Zed_Two,-,300,\r\nHost,250,H,L,Hal_Host,-,300,\r\n,1,N,L,Ann_Able,-,300,\r\n,2,N,L,Bob_Baker,-,300,\r\n\x1a\x00DIFF\x00;A Net for day 001 : 64077\r\nD1\r\nA1\r\n;A Net for day 008 : 52689\r\nC3\r\nD1\r\nA1\r\n,3,N,L,Cy_Cole,-,300,\r\n'
seed nodediff segment '\x03;A Net for day 001 : 48215\nHost,250,H,L,Hal_Host,-,300,\n,1,N,L,Ann_Able,-,300,\n\x00DIFF\x00;A Net for day 001 : 48215\r\nD3\r\nA4\r\n;A Net for day 008 : 46619\r\nHost,250,H,L,Hal_Host,-,300,\r\n,1,N,L,Ann_Able,-,300,\r\n,2,N,L,Bob_Baker,-,300,\r\n'
seed nodediff damaged '\x05;A Net for day 001 : 64077\r\nZone,2,Z,L,Zed_Two,-,300,\r\nHost,250,H,L,Hal_Host,-,300,\r\n,1,N,L,Ann_Able,-,300,\r\n,2,N,L,Bob_Baker,-,300,\r\n\x1a\x00DIFF\x00;A Net for day 001 : 64077\r\nD1\r\nA1\r\n;A Net for day 008 : 52689\r\nC9\r\n'

seed pointlist boss '\x00;S   Boss,2:5020/xxx\r\n;S   ,1,Local_point,Moscow,Sysop_Name,-,300,\r\nBoss,2:5020/113\r\n,8,Station,Moscow,Ivan_Petrov,-Unpublished-,9600,MO\r\nPvt,9,Q,Moscow,Pavel_Tihy,-,9600,\r\nBoss,2:5020/xxx\r\n,1,Lost,Moscow,Lost_Point,-,9600,\r\nboss,2:5020/130.0@fidonet\r\nHold,2,H,Moscow,Hanna_Held,-,9600,\r\nDown,3,D,Moscow,Denis_Down,-,9600,\r\n\x1a'
seed pointlist point '\x05Boss,2:5020/198\r\nPoint,1,Home,Moscow,Inna&Pavel_Azzheurovy,-,9600,\r\nPoint,12,Work,Moscow,Blue_Mink,-,9600,\r\n\x00Point,4,Home,Moscow,Toma,-,9600,\r\nBoss,2:5020/274\r\nPoint,32767,S,L,Last_Point,-,\r\n'
seed pointlist nodelist '\x08Zone,2,Europe,Here,Zed_Two,-,300,\r\nRegion,50,R,Here,Reg_Ion,-,300,\r\nHost,5020,Moscow,Here,Hal_Host,-,300,\r\n,113,Node,Moscow,Nick_Node,-,300,\r\nPoint,8,Home,Moscow,Ivan_Petrov,-,9600,\r\nHub,100,Hub,Moscow,Hugo_Hub,-,300,\r\nPoint,1,Home,Moscow,Olga_Hub,-,9600,\r\n'
seed pointlist fakenet '\x02Host,24100,2448/1234,Town,Hal_Host,-,300,\r\n,1,Point_One,Town,Paul_First,-,300,\r\nZone,0\r\nHost,24101,2448/1,T\r\n,2,P,T,Petra_Second,-,300,\r\nZone,3\r\nHost,24102,2448/2,T\r\n,3,P,T,Zack_Third,-,300,\r\n'

seed merge two '\x80\x01'"$LIST_LINE""$(line 'Adams, Ann' 1:1/1)$(line 'Smith, John' 9:9/9)"
seed merge lopsided '\x00\x00'"$LIST_LINE"

seed msgtext msgid '\x01MSGID: 2:250/100.5 1234abcd\rHello\r'
seed msgtext origin 'Body\r--- Editor\r * Origin: A System (1:2/3)\r'
seed msgtext odd ' * Origin: no close (1:2/3\r\x01MSGID:  \r * Origin: (x) (9:99999/99999.99999999)\r'

# The bundled example bases, whole and cut.
mkdir -p corpus/squish_base corpus/msg_file
cp ../../examples/squish/chat.sqd corpus/squish_base/chat
head -c 600 ../../examples/squish/chat.sqd >corpus/squish_base/cut
head -c 256 ../../examples/squish/chat.sqd >corpus/squish_base/header
cp ../../examples/netmail/1.msg corpus/msg_file/one
cp ../../examples/netmail/7.msg corpus/msg_file/seven
head -c 200 ../../examples/netmail/1.msg >corpus/msg_file/cut

# The example JAM area as one input: the switches byte, the lengths of the
# index and the text, the index, the text and the header file (cut to the
# length given).
jam_seed() {  # jam_seed NAME SWITCHES HEADER-LENGTH
  local area=../../examples/jam/tech x t
  x=$(stat -c %s "$area.jdx")
  t=$(stat -c %s "$area.jdt")
  mkdir -p corpus/jam_area
  {
    printf "$(printf '\\x%02x' "$2" $((x & 255)) $((x >> 8)) $((t & 255)) $((t >> 8)))"
    cat "$area.jdx" "$area.jdt"
    head -c "$3" "$area.jhr"
  } >"corpus/jam_area/$1"
}
jam_seed whole 0 100000
jam_seed debug 1 100000
jam_seed scan 2 100000
jam_seed cut 4 1400

# Archives as Debian's zip and arc write them (left out where a program is
# missing), each after the byte that picks how much a read asks for.
archive_seed() {  # archive_seed TARGET NAME ROOM-BYTE FILE
  mkdir -p "corpus/$1"
  { printf "$3"; cat "$4"; } >"corpus/$1/$2"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf "$NODELIST" >"$work/NODELIST.123"
printf 'x%0200dy\x90\x90\x90z' 0 >"$work/RUNS.001"
seq 1 400 >"$work/NUMBERS.002"
head -c 300 /dev/zero | tr '\0' '\220' >"$work/DLE.003"
printf 'Read me.\r\n' >"$work/README.TXT"
if command -v zip >/dev/null; then
  (cd "$work" && zip -q -0 stored.zip NODELIST.123 && zip -q -9 deflate.zip NODELIST.123 &&
     zip -q two.zip README.TXT NODELIST.123 && zip -q - - <NODELIST.123 | cat >stream.zip &&
     zip -q -P secret locked.zip NODELIST.123)
  for name in stored deflate two stream locked; do
    archive_seed zip_archive "$name" '\x05' "$work/$name.zip"
  done
  archive_seed zip_archive small-reads '\x01' "$work/deflate.zip"
fi
if command -v arc >/dev/null; then
  (cd "$work" && arc a all.arc NODELIST.123 RUNS.001 NUMBERS.002 DLE.003 README.TXT &&
     arc aq squashed.arc NODELIST.123 NUMBERS.002 && arc a one.arc NODELIST.123 &&
     arc a packed.arc RUNS.001 && arc a squeezed.arc NUMBERS.002) >/dev/null
  for name in all squashed one packed squeezed; do
    archive_seed arc_archive "$name" '\x05' "$work/$name.arc"
  done
  archive_seed arc_archive small-reads '\x02' "$work/one.arc"
fi
seed exclude lines '\x00\xef\xbb\xbfsmith, JOHN\r\n; a comment\r\n\r\n   \r\nAnn Able\t; asked\r\n2:3/*\n1:1/1.1\r\n3:*\r\nCher\r\n2:4/abc\r\n2:*/5\r\n  bob   BAKER  \r\nDunn, Cy'
seed exclude spilled '\x03*:*/6\r\n1:0/0.0\r\ncole, ann\r\nJohn Dunn\r\n'
seed exclude everything '\x02*\r\n'
seed exclude copied '\x051:*\r\nbob baker\r\n'
