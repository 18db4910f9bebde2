select '√ 😀'
