#!/usr/bin/python3
"""A third-party Modbus slave for the master's end-to-end tests: pymodbus (Debian's
python3-pymodbus, run with the system interpreter) over TCP, UDP or RTU on a serial device such
as one end of a socat pseudo-terminal pair. It prints one line when it is ready:

    READY tcp <port> | READY udp <port> | READY serial <path>

Its data (slave 1, addresses from 0): holding register 2006 holds 42 and holding register A
holds 0 otherwise; input register A holds A; discrete input A is A mod 2; coils start off. It
ends when its standard input closes or reads "quit".
"""

import argparse
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer, ModbusUdpServer
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

SIZE = 3000


def context():
    hr = [0] * SIZE
    hr[2006] = 42
    slave = ModbusSlaveContext(
        di=ModbusSequentialDataBlock(0, [a % 2 for a in range(SIZE)]),
        co=ModbusSequentialDataBlock(0, [0] * SIZE),
        hr=ModbusSequentialDataBlock(0, hr),
        ir=ModbusSequentialDataBlock(0, list(range(SIZE))),
        zero_mode=True)
    return ModbusServerContext(slaves={1: slave}, single=False)


async def wait_for_quit():
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line or line.strip() == "quit":
            return


async def main(args):
    ctx = context()
    if args.link == "tcp":
        server = ModbusTcpServer(ctx, ModbusSocketFramer, address=("127.0.0.1", 0))
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        print("READY tcp %d" % server.server.sockets[0].getsockname()[1], flush=True)
    elif args.link == "udp":
        server = ModbusUdpServer(ctx, ModbusSocketFramer, address=("127.0.0.1", 0))
        task = asyncio.create_task(server.serve_forever())
        await server.serving
        print("READY udp %d" % server.protocol.get_extra_info("sockname")[1], flush=True)
    else:
        server = ModbusSerialServer(ctx, ModbusRtuFramer, port=args.device, baudrate=args.baud)
        await server.start()
        task = asyncio.create_task(server.serve_forever())
        print("READY serial %s" % args.device, flush=True)
    await wait_for_quit()
    task.cancel()


if __name__ == "__main__":
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--link", choices=("tcp", "udp", "serial"), required=True)
    p.add_argument("--device")
    p.add_argument("--baud", type=int, default=9600)
    logging.basicConfig(level=logging.ERROR)
    try:
        asyncio.run(main(p.parse_args()))
    except KeyboardInterrupt:
        pass
    sys.exit(0)
